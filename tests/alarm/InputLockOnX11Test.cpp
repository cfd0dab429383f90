// test-main: x11
#include "alarm/composition/AppEnvironment.h"
#include "platform/linux/x11/X11EventTapBackend.h"
#include "support/FakeServices.h"
#include "support/TestServers.h"

#include <QTest>
#include <gtest/gtest.h>

using namespace vellomar;

namespace {

// The composition root over fakes, except for the input trigger and the input lock, which
// run on the test's X server: what real input does on its way through the grabs.
class InputLockOnX11Test : public ::testing::Test {
protected:
    test::FakeServices fakes;
    test::ManualClock& clock = fakes.clock();
    test::FakeLocalAuthentication& authentication = fakes.authentication();
    std::shared_ptr<AppEnvironment> environment;

    InputLockOnX11Test()
    {
        fakes.services.eventTaps = std::make_unique<platform::X11EventTapBackend>();
        environment = AppEnvironment::create(fakes.services);
    }
    ~InputLockOnX11Test() override
    {
        environment->completeDisarm(); // lets go of the grabs
    }

    ArmingStateMachine& machine() { return environment->machine(); }
    static int xdotool(const QStringList& arguments)
    {
        return test::runOnDisplay(qEnvironmentVariable("DISPLAY"), "xdotool", arguments);
    }
    void arm()
    {
        machine().send(ArmingEvent::arm());
        test::drainEvents();
        clock.advance(5);
        ASSERT_EQ(machine().state(), ArmingState::armed());
    }
    void triggerWith(const QStringList& input)
    {
        ASSERT_EQ(xdotool(input), 0);
        ASSERT_TRUE(QTest::qWaitFor([this] { return machine().state().is() == ArmingState::Case::grace; }));
        test::drainEvents();
        ASSERT_TRUE(environment->authenticator().isAskingForPassword());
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
        EXPECT_FALSE(environment->authenticator().hasNotedTyping());
        clock.advance(4.1);
        EXPECT_EQ(machine().state(), ArmingState::incident(TriggerKind::input));
        environment->completeDisarm();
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
    EXPECT_TRUE(environment->authenticator().hasNotedTyping());
    clock.advance(14.9);
    EXPECT_EQ(machine().state().is(), ArmingState::Case::grace);
}

} // namespace
