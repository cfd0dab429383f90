/*
 * Checks how NotchLayout places the window around a screen's top-edge cutout. It either hugs a
 * hardware notch found between the two auxiliary top areas or uses a synthetic cutout sized from
 * the menu bar height. measure trusts a bar height from 20 to 44 and otherwise uses the status-bar
 * thickness passed in. forScreen adds a static cache keyed by screen number, so a hidden bar
 * reuses the layout measured while it showed, as long as the top edge is unchanged and the window
 * still fits the x-range.
 */
#include "notch/NotchLayout.h"
#include "support/FakeScreenSource.h"

#include <gtest/gtest.h>

using namespace vellomar;
using test::FakeScreenSource;

namespace {

// The status-bar thickness is used whenever the measured bar height is not trusted.
constexpr double thickness = 24;
const QRectF laptop(0, 0, 1440, 900);

// The synthetic layout of `laptop` with a top bar of `height`.
NotchLayout synthetic(double height)
{
    return NotchLayout::make(std::nullopt, laptop, height);
}

class NotchLayoutCacheTest : public ::testing::Test {
protected:
    // The cache is static and shared by every test, so each test starts with it empty.
    void SetUp() override { NotchLayout::cache().clear(); }
};

} // namespace

TEST(NotchLayoutTest, makesTheSyntheticCutoutFromTheMenuBarHeight)
{
    const NotchLayout layout = synthetic(24);
    // For a 24 high bar the window is 147 wide; x = (1440 - 147) / 2 = 646.5 rounds to 647 and y =
    // 900 - 24 = 876.
    EXPECT_EQ(layout.windowFrame, QRectF(647, 876, 147, 24)); // x = R(646.5), away from zero
    EXPECT_EQ(layout.cutoutWidth, 77);
    EXPECT_EQ(layout.shoulder, 5);
    EXPECT_FALSE(layout.isHardwareNotch);
    // The side areas come back as 30 each.
    EXPECT_EQ((layout.windowFrame.width() - 2 * layout.shoulder - layout.cutoutWidth) / 2, 30);
}

TEST(NotchLayoutTest, hugsAHardwareNotch)
{
    const NotchLayout layout = NotchLayout::make(NotchLayout::HardwareNotch{630, 180, 32}, laptop, 24);
    // The window reaches (268 - 180) / 2 = 44 past each side of the notch: x = 630 - 44 = 586 and
    // y = 900 - 32 = 868.
    EXPECT_EQ(layout.windowFrame, QRectF(586, 868, 268, 32));
    EXPECT_EQ(layout.cutoutWidth, 180);
    EXPECT_EQ(layout.shoulder, 7);
    EXPECT_TRUE(layout.isHardwareNotch);
    // x is not rounded.
    EXPECT_EQ(NotchLayout::make(NotchLayout::HardwareNotch{630.25, 180, 32}, laptop, 24).windowFrame.x(),
              586.25);
}

TEST(NotchLayoutTest, aNotchOfNoWidthIsSynthetic)
{
    // A zero or negative width gives exactly the synthetic layout for the same bar height.
    for (double width : {0.0, -4.0}) {
        const NotchLayout layout = NotchLayout::make(NotchLayout::HardwareNotch{630, width, 32}, laptop, 24);
        EXPECT_EQ(layout, synthetic(24)) << width;
    }
}

TEST(NotchLayoutTest, trustsOnlyMenuBarHeightsFrom20To44)
{
    const struct {
        double gap;
        double height;
    } cases[] = {{20, 20}, {44, 44}, {19.9, thickness}, {44.1, thickness}, {50, thickness}, {0, thickness}};
    // The edge values 20 and 44 are trusted; anything outside them, zero included, falls back to
    // the thickness.
    for (const auto& c : cases)
        EXPECT_EQ(NotchLayout::measure(FakeScreenSource::screen(laptop, c.gap), thickness),
                  synthetic(c.height))
            << c.gap;
}

TEST(NotchLayoutTest, measuresANotchBetweenTheTwoAuxiliaryAreas)
{
    // The notch runs from the left area's right edge, 100 + 662 = 762, to the right area's left
    // edge, 950, a width of 188. Its height comes from the inset of 32, while the 37 gap is the
    // bar height.
    platform::ScreenDescription screen = FakeScreenSource::screen(QRectF(100, 0, 1512, 982), 37);
    screen.safeAreaTopInset = 32;
    screen.auxiliaryTopLeftArea = QRectF(100, 945, 662, 37);
    screen.auxiliaryTopRightArea = QRectF(950, 945, 662, 37);
    EXPECT_EQ(NotchLayout::measure(screen, thickness),
              NotchLayout::make(NotchLayout::HardwareNotch{762, 188, 32}, screen.frame, 37));

    // Either area missing: no notch.
    for (int missing = 0; missing < 2; ++missing) {
        platform::ScreenDescription partial = screen;
        (missing == 0 ? partial.auxiliaryTopLeftArea : partial.auxiliaryTopRightArea).reset();
        EXPECT_FALSE(NotchLayout::measure(partial, thickness).isHardwareNotch);
    }
    // Areas that leave no room between them: the synthetic cutout.
    platform::ScreenDescription full = screen;
    // The left area ends at 856, exactly where the right one begins, leaving no width between
    // them.
    full.auxiliaryTopLeftArea = QRectF(100, 945, 756, 37);
    full.auxiliaryTopRightArea = QRectF(856, 945, 756, 37);
    EXPECT_EQ(NotchLayout::measure(full, thickness), NotchLayout::make(std::nullopt, screen.frame, 37));
}

TEST_F(NotchLayoutCacheTest, aHiddenMenuBarKeepsTheLayoutMeasuredWhileItShowed)
{
    // Screen number 7 with a shown 32 high bar is measured and stored under 7.
    const NotchLayout shown = NotchLayout::forScreen(FakeScreenSource::screen(laptop, 32, 7), thickness);
    EXPECT_EQ(shown, synthetic(32));
    EXPECT_EQ(NotchLayout::cache().value(7), shown);

    // Hidden: the hidden bar would give the status-bar thickness, the cached layout wins.
    EXPECT_EQ(NotchLayout::forScreen(FakeScreenSource::screen(laptop, 0, 7), thickness), shown);
    // A gap above 44 is measured with the thickness and, being a shown bar, cached.
    EXPECT_EQ(NotchLayout::forScreen(FakeScreenSource::screen(laptop, 50, 7), thickness),
              synthetic(thickness));
    // The newer measurement replaces the cached layout.
    EXPECT_EQ(NotchLayout::cache().value(7), synthetic(thickness));
}

TEST_F(NotchLayoutCacheTest, aMovedScreenIsMeasuredAfreshAndNotCachedWhileHidden)
{
    const NotchLayout shown = NotchLayout::forScreen(FakeScreenSource::screen(laptop, 32, 7), thickness);

    const QRectF lowered(0, -100, 1440, 900); // the top edge moved
    // A hidden bar with a moved top edge is measured with the thickness, and the cache is left as
    // it was.
    const NotchLayout moved = NotchLayout::forScreen(FakeScreenSource::screen(lowered, 0, 7), thickness);
    EXPECT_EQ(moved, NotchLayout::make(std::nullopt, lowered, thickness));
    EXPECT_EQ(NotchLayout::cache().value(7), shown);

    // Same top edge, but the cached window no longer lies within the screen's x-range.
    const QRectF narrowed(700, 0, 740, 900);
    // The cached window spans x 647 to 794, partly left of the narrowed screen's 700, so the
    // screen is measured afresh.
    EXPECT_EQ(NotchLayout::forScreen(FakeScreenSource::screen(narrowed, 0, 7), thickness),
              NotchLayout::make(std::nullopt, narrowed, thickness));
    EXPECT_EQ(NotchLayout::cache().value(7), shown);
}

TEST_F(NotchLayoutCacheTest, aScreenWithoutANumberIsNeverCached)
{
    // With no screen number nothing is cached, and a hidden bar then falls back to the thickness.
    EXPECT_EQ(NotchLayout::forScreen(FakeScreenSource::screen(laptop, 32), thickness), synthetic(32));
    EXPECT_TRUE(NotchLayout::cache().isEmpty());
    EXPECT_EQ(NotchLayout::forScreen(FakeScreenSource::screen(laptop, 0), thickness), synthetic(thickness));
}

TEST_F(NotchLayoutCacheTest, laysOutEveryScreenInOrder)
{
    FakeScreenSource screens;
    // An empty screen source gives an empty list.
    EXPECT_TRUE(NotchLayout::forAllScreens(screens).isEmpty());

    screens.thickness = 30;
    // Screen 1 is hidden with nothing cached, so it uses the source's thickness of 30. Only screen
    // 2, whose bar shows, enters the cache.
    screens.list = {FakeScreenSource::screen(laptop, 0, 1),
                    FakeScreenSource::screen(QRectF(1440, 0, 1920, 1080), 24, 2)};
    const QList<NotchLayout> layouts = NotchLayout::forAllScreens(screens);
    ASSERT_EQ(layouts.size(), 2);
    EXPECT_EQ(layouts[0], synthetic(30));
    EXPECT_EQ(layouts[1], NotchLayout::make(std::nullopt, QRectF(1440, 0, 1920, 1080), 24));
    EXPECT_EQ(NotchLayout::cache().keys(), QList<quint32>{2});
}
