#include "support/AppHarness.h"

#include <QDeadlineTimer>
#include <gtest/gtest.h>

using vellomar::test::AppHarness;

namespace {

QRegularExpression line(const QString& pattern)
{
    return QRegularExpression(pattern);
}

// The real arming delay (5 s) runs here: this is the one test that waits for it.
TEST(ArmShortcutAndInputLockTest, theShortcutArmsAndAKeyPressWhileArmedStartsTheGracePeriod)
{
    AppHarness app;
    ASSERT_TRUE(app.start());

    // The app installs the shortcut once it has finished launching: press until it answers.
    QDeadlineTimer deadline(15000);
    bool armed = false;
    while (!armed && !deadline.hasExpired()) {
        ASSERT_EQ(app.runWithDisplay("xdotool", {"key", "ctrl+alt+super+a"}), 0);
        armed = app.waitForLine(line("\\] app: arm shortcut$"), 300);
    }
    ASSERT_TRUE(armed) << app.lines().join('\n').toStdString();
    ASSERT_TRUE(app.waitForLine(line("\\] arming: disarmed --arm--> arming$"), 1000));
    ASSERT_TRUE(app.waitForLine(line("\\] arming: arming --ready--> armed$"), 10000));
    ASSERT_TRUE(app.waitForLine(line("\\] app: input locked$"), 1000));

    ASSERT_EQ(app.runWithDisplay("xdotool", {"key", "x"}), 0);
    EXPECT_TRUE(app.waitForLine(line("\\] arming: armed --trigger\\(input\\)--> grace\\(input\\)$"), 5000))
        << app.lines().join('\n').toStdString();

    EXPECT_EQ(app.lines().filter("arm shortcut").size(), 1);
    EXPECT_EQ(app.stop(), 0);
    EXPECT_TRUE(app.errorLines().isEmpty()) << app.lines().join('\n').toStdString();
}

} // namespace
