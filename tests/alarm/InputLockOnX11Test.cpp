// test-main: x11
#include "platform/linux/x11/X11EventTapBackend.h"
#include "support/AlarmRig.h"
#include "support/TestServers.h"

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

} // namespace
