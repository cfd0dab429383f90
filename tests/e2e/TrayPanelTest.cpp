/*
 * Runs the real app beside a tray host and walks one cycle through the tray: the docked icon is
 * clicked to open its panel below it, the panel's arm button starts arming, and once the log
 * reports input locked, both icon and panel must vanish. The emergency code set before start is
 * then typed after its chord to disarm, which must bring the icon back in its asleep image. Each
 * step waits on the app's log or polls the tray with its own timeout, printing the app's output
 * when an assertion fails.
 */
#include "support/AppHarness.h"
#include "support/TrayHost.h"

#include <QThread>
#include <gtest/gtest.h>

using namespace vellomar::test;

namespace {

TEST(TrayPanelTest, armFromThePanelOnTheTrayThenDisarmWithTheEmergencyCode)
{
    AppHarness app;
    app.setEmergencyCode(QStringLiteral("2468"));
    TrayHost tray(app);
    ASSERT_TRUE(tray.isReady()) << "trayer is needed (scripts/deps test installs it)";
    ASSERT_TRUE(app.start());

    const auto icon = tray.dockedIcon(15000);
    ASSERT_TRUE(icon) << app.lines().join('\n').toStdString();
    // The flag picks the image waited for: false for the asleep one, true for the watching one,
    // each polled for up to 3 s.
    EXPECT_TRUE(tray.waitForIconImage(false, 3000)) << "asleep";

    ASSERT_TRUE(tray.click(icon->center()));
    const auto panel = waitFor<QRect>([&] { return tray.panel(); }, 10000);
    ASSERT_TRUE(panel) << app.lines().join('\n').toStdString();
    EXPECT_GE(panel->top(), icon->bottom()) << "under the icon";
    QThread::msleep(300); // the first paint
    // The grab widens the panel's rectangle by 40 px on each side and starts at the screen's top,
    // so the icon above the panel is kept in the saved image too.
    keepArtifact(
        tray.screen().grab().copy(QRect(panel->left() - 40, 0, panel->width() + 80, panel->bottom() + 20)),
        QStringLiteral("panel-on-tray.png"));

    const std::optional<int> armRow = tray.armButtonRow(*panel);
    ASSERT_TRUE(armRow);
    ASSERT_TRUE(tray.click(QPoint(panel->center().x(), *armRow)));
    ASSERT_TRUE(app.waitForLine(logText(QStringLiteral("disarmed --arm--> arming")), 5000))
        << app.lines().join('\n').toStdString();
    EXPECT_TRUE(tray.waitForIconImage(true, 3000)) << "the watching image while arming";

    ASSERT_TRUE(app.waitForLine(logText(QStringLiteral("app: input locked")), 10000))
        << app.lines().join('\n').toStdString();
    // Icon and panel must both be gone in the same poll; either one still present keeps the wait
    // going until its 3 s run out.
    EXPECT_TRUE(waitFor<bool>(
        [&]() -> std::optional<bool> {
            if (!tray.icon() && !tray.panel())
                return true;
            return std::nullopt;
        },
        3000))
        << "armed: neither the panel nor the icon";

    // The digits are the code set before start; Return submits them after the chord.
    ASSERT_TRUE(app.pressKeys({"ctrl+alt+super+d", "2", "4", "6", "8", "Return"}));
    ASSERT_TRUE(app.waitForLine(logText(QStringLiteral("--disarmAuthed--> disarmed")), 5000))
        << app.lines().join('\n').toStdString();
    const auto back = tray.dockedIcon(10000);
    ASSERT_TRUE(back) << "the icon comes back";
    EXPECT_TRUE(tray.waitForIconImage(false, 3000)) << "asleep again";
    EXPECT_EQ(app.stop(), 0);
}

} // namespace
