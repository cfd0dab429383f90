#include "support/AppHarness.h"
#include "support/FakeAccountsService.h"
#include "support/TestXClient.h"

#include <QTest>
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

using vellomar::test::AppHarness;
using vellomar::test::FakeAccountsService;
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
    // Stopped in grace: the one error says so.
    EXPECT_EQ(app.errorLines(),
              QStringList{"vellomar [error] app: SIGTERM while armed: ending with the incident recorded"})
        << app.lines().join('\n').toStdString();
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

// An account with no usable password (as the system's account service tells), no enrolled
// finger and no emergency code could not be disarmed at the keyboard: arming is refused for the
// missing fingerprint or password, which an emergency code would waive.
TEST(ArmShortcutAndInputLockTest, withoutAUsablePasswordFingerOrCodeArmingIsRefused)
{
    AppHarness app;
    const passwd* self = ::getpwuid(::getuid());
    ASSERT_NE(self, nullptr);
    FakeAccountsService accounts(app.systemBus().address(), QString::fromLocal8Bit(self->pw_name));
    ASSERT_TRUE(accounts.isRegistered());
    accounts.passwordMode = 2;
    ASSERT_TRUE(app.start());

    // The fake answers on this thread's event loop, which the harness's own waits do not run.
    const auto logged = [&app](const char* text) { return !app.lines().filter(text).isEmpty(); };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            app.pressKeys({QStringLiteral("ctrl+alt+super+a")});
            return QTest::qWaitFor([&] { return logged("app: arm shortcut"); }, 300);
        },
        15000))
        << app.lines().join('\n').toStdString();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return logged("arming: arming --missingPermissions(touchID)--> disarmed"); }, 10000))
        << app.lines().join('\n').toStdString();
    EXPECT_FALSE(logged("input locked"));
    EXPECT_EQ(app.stop(), 0);
}

} // namespace
