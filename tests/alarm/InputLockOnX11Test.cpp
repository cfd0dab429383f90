// test-main: x11
#include "platform/linux/x11/X11EventTapBackend.h"
#include "support/AlarmRig.h"
#include "support/LogCapture.h"
#include "support/TestServers.h"
#include "support/TestXClient.h"

#include <QTest>
#include <gtest/gtest.h>

using namespace vellomar;

namespace {

// The alarm core over fakes, except for the input trigger and the input lock, which run on the
// test's X server: what real input does on its way through the grabs.
class InputLockOnX11Test : public ::testing::Test {
protected:
    test::AlarmRig rig;
    test::ManualClock& clock = rig.fakes.clock();
    test::FakeLocalAuthentication& authentication = rig.fakes.authentication();

    InputLockOnX11Test()
    {
        rig.fakes.services.eventTaps = std::make_unique<platform::X11EventTapBackend>(clock);
        rig.fakes.services.eventTaps->setTypingReceiver(&authentication);
        rig.build();
    }
    ~InputLockOnX11Test() override
    {
        rig.controller().completeDisarm(); // lets go of the grabs
    }

    ArmingStateMachine& machine() { return rig.machine(); }
    static int xdotool(const QStringList& arguments)
    {
        return test::runOnDisplay(qEnvironmentVariable("DISPLAY"), "xdotool", arguments);
    }
    void arm()
    {
        rig.arm();
        ASSERT_EQ(machine().state(), ArmingState::armed());
    }
    void triggerWith(const QStringList& input)
    {
        ASSERT_EQ(xdotool(input), 0);
        ASSERT_TRUE(QTest::qWaitFor([this] { return machine().state().is() == ArmingState::Case::grace; }));
        test::drainEvents();
        ASSERT_TRUE(rig.authenticator().isAskingForPassword());
    }
};

// Whether the authenticator finds its method at once or later, the key that set the alarm off
// is swallowed: it is not typing for the prompt and buys no extra time.
TEST_F(InputLockOnX11Test, theKeyThatSetsTheAlarmOffIsNotTypingForThePrompt)
{
    for (const QStringList& input : {QStringList{"key", "x"}, QStringList{"click", "1"}}) {
        SCOPED_TRACE(input.join(' ').toStdString());
        arm();
        triggerWith(input);
        EXPECT_TRUE(authentication.typedKeys.empty());
        EXPECT_FALSE(rig.authenticator().hasNotedTyping());
        clock.advance(4.1);
        EXPECT_EQ(machine().state(), ArmingState::incident(TriggerKind::input));
        rig.controller().completeDisarm();
        test::drainEvents();
    }
}

TEST_F(InputLockOnX11Test, typingAfterThePromptOpenedReachesItAndExtendsTheGracePeriod)
{
    arm();
    triggerWith({"key", "x"});
    ASSERT_EQ(xdotool({"key", "y"}), 0);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !authentication.typedKeys.empty(); }));
    EXPECT_EQ(authentication.typedKeys.front().text, "y");
    EXPECT_TRUE(rig.authenticator().hasNotedTyping());
    clock.advance(14.9);
    EXPECT_EQ(machine().state().is(), ArmingState::Case::grace);
}

// Another program that holds the keyboard and pointer, or only the physical devices, when the
// alarm arms keeps the lock from taking: the log says so once, naming the device, and "input
// locked" comes only once the lock's retry holds every device.
TEST_F(InputLockOnX11Test, theLockIsLoggedOnlyOnceEveryGrabHolds)
{
    test::TestXClient other(qEnvironmentVariable("DISPLAY"));
    ASSERT_TRUE(other.isConnected());
    const auto holdCoreDevices = [&other] { return other.grabKeyboard() && other.grabPointer(); };
    const auto releaseCoreDevices = [&other] { other.ungrab(); };
    const auto holdSlaves = [&other] { return other.grabSlaveDevices() > 0; };
    const auto releaseSlaves = [&other] { other.ungrabSlaveDevices(); };
    struct Case {
        const char* held;
        std::function<bool()> hold;
        std::function<void()> release;
        QString device;
    };
    const std::vector<Case> cases{
        {"core keyboard and pointer", holdCoreDevices, releaseCoreDevices, "Virtual core keyboard"},
        {"slave devices", holdSlaves, releaseSlaves, "Virtual core XTEST pointer"},
    };
    for (const Case& held : cases) {
        SCOPED_TRACE(held.held);
        test::LogCapture logs;
        ASSERT_TRUE(held.hold());
        arm();
        for (int retry = 0; retry < 5; ++retry)
            clock.advance(0.1);
        EXPECT_FALSE(logs.messages("app").contains("input locked"));
        const QStringList refusals = logs.messages("app", platform::LogLevel::error);
        ASSERT_EQ(refusals.size(), 1) << refusals.join('\n').toStdString();
        EXPECT_TRUE(refusals.front().startsWith("input lock: another program holds an input device"));
        EXPECT_TRUE(refusals.front().contains(held.device)) << refusals.front().toStdString();

        held.release();
        clock.advance(0.1);
        EXPECT_EQ(logs.messages("app").count("input locked"), 1);
        EXPECT_EQ(logs.messages("app", platform::LogLevel::error).size(), 1);
        EXPECT_FALSE(other.grabKeyboard());
        EXPECT_EQ(other.grabSlaveDevices(), 0);
        rig.controller().completeDisarm();
        test::drainEvents();
    }
}

} // namespace
