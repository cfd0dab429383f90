#include "support/AppHarness.h"

#include <gtest/gtest.h>

using vellomar::test::AppHarness;

namespace {

QRegularExpression line(const QString& pattern)
{
    return QRegularExpression(pattern);
}

// The real arming delay (5 s) runs here, as in every end-to-end test that arms.
TEST(ArmShortcutAndInputLockTest, theShortcutArmsAndAKeyPressWhileArmedStartsTheGracePeriod)
{
    AppHarness app;
    ASSERT_TRUE(app.start());

    ASSERT_TRUE(app.armWithShortcut()) << app.lines().join('\n').toStdString();
    ASSERT_TRUE(app.waitForLine(line("\\] arming: disarmed --arm--> arming$"), 1000));
    ASSERT_TRUE(app.waitForLine(line("\\] arming: arming --ready--> armed$"), 1000));

    ASSERT_EQ(app.runWithDisplay("xdotool", {"key", "x"}), 0);
    EXPECT_TRUE(app.waitForLine(line("\\] arming: armed --trigger\\(input\\)--> grace\\(input\\)$"), 5000))
        << app.lines().join('\n').toStdString();

    EXPECT_EQ(app.lines().filter("arm shortcut").size(), 1);
    EXPECT_EQ(app.stop(), 0);
    // Stopped in grace: the one error says so.
    EXPECT_EQ(app.errorLines(),
              QStringList{"vellomar [error] app: SIGTERM while armed: ending with the incident recorded"})
        << app.lines().join('\n').toStdString();
}

} // namespace
