/*
 * Checks VellomarColors' palette. Dynamic colours resolve to separate light and dark values and
 * use the light value when the scheme is unknown. Fixed colours are opaque and the same in both
 * schemes. Provider identity tells apart colours that only happen to share a value from colours
 * that share one provider, like ok and textSecondary. VellomarColors::shared() returns one
 * instance to every thread, and a copy compares equal to it.
 */
#include "menubar/VellomarColors.h"

#include <QThread>
#include <gtest/gtest.h>

using namespace vellomar;

namespace {

// Formats without alpha and in upper case, so results can be compared with the "#RRGGBB" strings
// in the tables.
QString hex(const PaletteColor& color, ColorScheme scheme)
{
    return color.resolve(scheme).name(QColor::HexRgb).toUpper();
}

TEST(VellomarColorsTest, dynamicColoursFollowTheAppearance)
{
    const auto& colors = VellomarColors::shared();
    struct Case {
        const PaletteColor& color;
        const char* light;
        const char* dark;
    };
    const Case cases[] = {
        {colors.bgCanvas, "#FEF9EA", "#0A1D1B"},    {colors.textPrimary, "#112F2C", "#FEF9EA"},
        {colors.watchStrong, "#A9831F", "#EFD27F"}, {colors.alertSubtle, "#F8DCDE", "#A8323D"},
        {colors.border, "#C9D6D4", "#1E4440"},      {colors.okSubtle, "#E7EEED", "#1E4440"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(c.color.isDynamic());
        EXPECT_EQ(hex(c.color, ColorScheme::light), c.light);
        EXPECT_EQ(hex(c.color, ColorScheme::dark), c.dark);
        EXPECT_EQ(hex(c.color, ColorScheme::unknown), c.light); // no best match: light
    }
    // Values that coincide in the dark still come from separate providers.
    EXPECT_NE(colors.border.provider(), colors.okSubtle.provider());
    // bgRaised is checked too, so the border's provider is distinct from more than one other
    // colour.
    EXPECT_NE(colors.border.provider(), colors.bgRaised.provider());
}

TEST(VellomarColorsTest, fixedColoursAreTheSameInBothAppearances)
{
    const auto& c = VellomarColors::shared();
    for (const PaletteColor* color :
         {&c.notch, &c.textOnAccent, &c.watch, &c.alert, &c.eyeIris, &c.eyeAlarm, &c.eyeLid, &c.eyeGlint}) {
        EXPECT_FALSE(color->isDynamic());
        EXPECT_EQ(color->resolve(ColorScheme::light), color->resolve(ColorScheme::dark));
        // Fixed colours are fully opaque, so they look the same on any background in either
        // scheme.
        EXPECT_EQ(color->resolve(ColorScheme::light).alpha(), 255);
    }
    EXPECT_EQ(hex(c.notch, ColorScheme::light), "#000000");
    EXPECT_EQ(hex(c.alert, ColorScheme::dark), "#DA525D");
}

TEST(VellomarColorsTest, okSharesTheProviderOfTextSecondary)
{
    const auto& c = VellomarColors::shared();
    // ok and textSecondary share one provider, so they resolve to the same colour in every scheme,
    // unknown included.
    EXPECT_EQ(c.ok.provider(), c.textSecondary.provider());
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark, ColorScheme::unknown})
        EXPECT_EQ(c.ok.resolve(scheme), c.textSecondary.resolve(scheme));
}

TEST(VellomarColorsTest, oneSharedInstanceFromAnyThread)
{
    // Each thread writes only its own slot, and every thread is waited on before any slot is read.
    const VellomarColors* fromThreads[4] = {};
    std::vector<std::unique_ptr<QThread>> threads;
    for (auto& slot : fromThreads)
        threads.emplace_back(QThread::create([&slot] { slot = &VellomarColors::shared(); }));
    for (auto& t : threads)
        t->start();
    for (auto& t : threads)
        t->wait();
    for (const auto* palette : fromThreads)
        EXPECT_EQ(palette, &VellomarColors::shared());
    const VellomarColors copy = VellomarColors::shared();
    // Copying keeps the same colours, so the copy compares equal to the shared instance.
    EXPECT_TRUE(copy == VellomarColors::shared()); // copies refer to the same colours
}

} // namespace
