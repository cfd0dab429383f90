#include "support/AppHarness.h"
#include "support/TestXClient.h"

#include <gtest/gtest.h>

using vellomar::test::AppHarness;
using vellomar::test::TestXClient;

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
    EXPECT_TRUE(app.errorLines().isEmpty()) << app.lines().join('\n').toStdString();
}

// A program of the session that holds the keyboard, the pointer and every physical device when
// the arming delay ends keeps the lock from taking: the log names the device once and says
// "input locked" only once the lock holds them, after that program lets go.
TEST(ArmShortcutAndInputLockTest, theLockIsLoggedOnlyOnceItHoldsWhatAnotherProgramHeld)
{
    AppHarness app;
    TestXClient hostile{app.xServer().display()};
    ASSERT_TRUE(hostile.isConnected());
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.pressArmShortcut()) << app.lines().join('\n').toStdString();
    ASSERT_TRUE(app.waitForLine(line("\\] arming: disarmed --arm--> arming$"), 5000));
    ASSERT_TRUE(hostile.grabKeyboard() && hostile.grabPointer());
    ASSERT_GT(hostile.grabSlaveDevices(), 0);

    ASSERT_TRUE(app.waitForLine(line("\\] arming: arming --ready--> armed$"), 10000))
        << app.lines().join('\n').toStdString();
    EXPECT_TRUE(app.waitForLine(
        line("\\] app: input lock: another program holds an input device \\(Virtual core keyboard\\); "
             "trying again$"),
        5000))
        << app.lines().join('\n').toStdString();
    // Retries run every 100 ms meanwhile.
    EXPECT_FALSE(app.waitForLine(line("\\] app: input locked$"), 1000));

    hostile.ungrab();
    hostile.ungrabSlaveDevices();
    EXPECT_TRUE(app.waitForLine(line("\\] app: input locked$"), 5000))
        << app.lines().join('\n').toStdString();
    EXPECT_FALSE(hostile.grabKeyboard());
    EXPECT_EQ(app.lines().filter("another program holds").size(), 1);
    EXPECT_EQ(app.stop(), 0);
}

} // namespace
