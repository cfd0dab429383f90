// test-main: gui
#include "menubar/LinkLabel.h"
#include "menubar/PanelWindow.h"
#include "menubar/SectionLabel.h"
#include "menubar/VellomarButton.h"
#include "menubar/WindowReader.h"
#include "support/FakeLocalAuthentication.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace vellomar;

namespace {

// Every expected pixel colour in this file is the light-scheme value, so each palette colour is
// resolved through this helper.
QColor light(const PaletteColor& color)
{
    return color.resolve(ColorScheme::light);
}

TEST(PanelControlsTest, buttonStylesDrawTheirFillAndOnlySecondaryHasAnOutline)
{
    const auto& colors = VellomarColors::shared();
    struct Case {
        VellomarButton::Style style;
        QColor fill;
        bool outlined;
    };
    const Case cases[] = {
        {VellomarButton::Style::primary, light(colors.watch), false},
        {VellomarButton::Style::secondary, light(colors.bgSurface), true},
        {VellomarButton::Style::danger, light(colors.alert), false},
    };
    for (const Case& c : cases) {
        VellomarButton button(QStringLiteral("Arm"), c.style);
        // The width is fixed at 288 and the height comes from the size hint, so the sample at x 12
        // on the middle row falls inside the fill and clear of the edges.
        button.resize(288, button.sizeHint().height());
        const QImage image = button.grab().toImage();
        const int middle = image.height() / 2;
        EXPECT_EQ(image.pixelColor(12, middle), c.fill) << int(c.style);
        // The top edge: a 1-px outline in the strong border colour, or the fill's soft edge.
        EXPECT_EQ(image.pixelColor(image.width() / 2, 0) == light(colors.borderStrong), c.outlined)
            << int(c.style);
    }
}

TEST(PanelControlsTest, theWholeRectangleOfAButtonOrLinkIsItsHitArea)
{
    VellomarButton button(QStringLiteral("Arm"), VellomarButton::Style::primary);
    button.resize(288, 34);
    LinkLabel link(QStringLiteral("Change"), VellomarColors::shared().watchStrong);
    link.resize(link.sizeHint());
    // Both controls are QAbstractButtons, so one loop checks both; the spy counts clicked signals,
    // and two clicks must give 2, including the one at (0, 0).
    for (QAbstractButton* control : std::initializer_list<QAbstractButton*>{&button, &link}) {
        QSignalSpy clicks(control, &QAbstractButton::clicked);
        QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(0, 0)); // a transparent corner
        QTest::mouseClick(control, Qt::LeftButton, {}, control->rect().center());
        EXPECT_EQ(clicks.count(), 2);
    }
}

TEST(PanelControlsTest, captionsAreUpperCasedAfterLocalization)
{
    // Upper-casing applies to the shown text after localization; the accented word checks that é
    // becomes É and not only ASCII letters.
    EXPECT_EQ(SectionLabel(QStringLiteral("Eye type")).shownText(), "EYE TYPE");
    EXPECT_EQ(LinkLabel(QString::fromUtf8("réinitialiser"), VellomarColors::shared().watch).text(),
              QString::fromUtf8("RÉINITIALISER"));
}

TEST(PanelControlsTest, windowReaderReportsLaterAndPanelWindowForgetsAClosedWindow)
{
    PanelWindow panel;
    std::vector<QWidget*> reports;
    auto* reader = new WindowReader([&](QWidget* window) {
        reports.push_back(window);
        if (window)
            panel.setWindow(window);
    });
    // Construction itself must not call back; the first report arrives only once queued events
    // run.
    EXPECT_TRUE(reports.empty()) << "never during creation";
    test::drainEvents();
    ASSERT_EQ(reports.size(), 1u);
    // The reader has no parent yet, so that first report is null, and the callback skips setWindow
    // for it.
    EXPECT_EQ(reports.back(), nullptr) << "in no window yet";

    auto* window = new QWidget;
    auto* content = new QWidget(window);
    // Reparenting under content, a child of window, leads to a report of window, the top level,
    // not content.
    reader->setParent(content);
    test::drainEvents();
    EXPECT_EQ(reports.back(), window);
    EXPECT_EQ(panel.window(), window);

    window->show();
    test::drainEvents();
    // Showing the window reports the same window once more; repeats are not filtered out.
    EXPECT_EQ(reports.back(), window) << "repeats are reported again";

    delete window;
    // The callback never passes null to setWindow, so this shows PanelWindow clearing its own
    // pointer when the window is destroyed.
    EXPECT_EQ(panel.window(), nullptr);
}

} // namespace
