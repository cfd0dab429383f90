/*
 * Runs the key-press and disarm checks against the environment that AppEnvironment::create builds
 * over FakeServices, so the wiring done by the composition root is what gets tested. The fixture
 * arms by sending arm, draining events and advancing the manual clock 5 s, then sends an input
 * trigger to reach grace(input). Emergency codes are typed as the chord, the digit keys and Return
 * through environment->handleKeyDown. Prompts are answered through the fake local authentication.
 */
#include "alarm/composition/AppEnvironment.h"
#include "support/FakeServices.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vellomar;

namespace {

// dKey with these flags is the chord that opens emergency-code entry; the value is used as it
// stands.
constexpr quint64 chordFlags = 0x40000 | 0x80000 | 0x100000;
constexpr quint16 dKey = 2, returnKey = 36, aKey = 0;
// digitKeys[n] is the key code typed for digit n.
const quint16 digitKeys[10] = {29, 18, 19, 20, 21, 23, 22, 26, 28, 25};

// The composition root over fakes: virtual time, settings in a temporary folder and an
// authentication prompt that the test answers.
class AppEnvironmentDisarmTest : public ::testing::Test {
protected:
    test::FakeServices fakes;
    // These pointers point into fakes, which is declared first and so already exists when they are
    // set.
    test::ManualClock* clock = &fakes.clock();
    test::FakeLocalAuthentication* authentication = &fakes.authentication();
    std::shared_ptr<AppEnvironment> environment;
    test::LogCapture logs;

    // The environment is created in the constructor body, after every member, logs included, has
    // been constructed.
    AppEnvironmentDisarmTest() { environment = AppEnvironment::create(fakes.services); }

    ArmingStateMachine& machine() { return environment->machine(); }

    void arm()
    {
        machine().send(ArmingEvent::arm());
        test::drainEvents();
        // 5 s of virtual time passes the arming delay before armed is checked.
        clock->advance(5);
        ASSERT_EQ(machine().state(), ArmingState::armed());
    }
    void enterGrace()
    {
        arm();
        machine().send(ArmingEvent::trigger(TriggerKind::input));
        test::drainEvents();
        ASSERT_EQ(machine().state(), ArmingState::grace(TriggerKind::input));
    }
    void typeCode(const char* digits)
    {
        environment->handleKeyDown(dKey, chordFlags);
        for (const char* d = digits; *d; ++d)
            environment->handleKeyDown(digitKeys[*d - '0'], 0);
        environment->handleKeyDown(returnKey, 0);
        test::drainEvents();
    }
    // The grace period started at 4 s; a codeEntryStarted restarts it with 15 s.
    void expectGraceEndsAfter(double seconds)
    {
        clock->advance(seconds - 0.1);
        EXPECT_EQ(machine().state().is(), ArmingState::Case::grace);
        clock->advance(0.2);
        EXPECT_EQ(machine().state().is(), ArmingState::Case::incident);
    }
};

TEST_F(AppEnvironmentDisarmTest, theFirstKeyOfAPasswordPromptGivesFifteenSecondsOnce)
{
    enterGrace();
    ASSERT_TRUE(environment->authenticator().isAskingForPassword());
    environment->handleKeyDown(aKey, 0);
    EXPECT_TRUE(environment->authenticator().hasNotedTyping());
    clock->advance(10);
    environment->handleKeyDown(aKey, 0); // would restart the window if it counted again
    // The second key at 10 s gave no new window, so grace ends 15 s after the first key, 5 s from
    // here.
    expectGraceEndsAfter(5);
}

TEST_F(AppEnvironmentDisarmTest, theEmergencyChordGivesFifteenSecondsOnlyWhenAnEntryBegins)
{
    authentication->canUsePassword = false; // no prompt, so only the chord extends the grace period
    ASSERT_TRUE(environment->emergencyCode().setCode(QStringLiteral("2468")));
    enterGrace();
    environment->handleKeyDown(dKey, chordFlags);
    EXPECT_TRUE(environment->emergencyCode().isEntering());
    clock->advance(10);
    environment->handleKeyDown(dKey, chordFlags); // restarts the entry, not the grace period
    // 5 s remain after the 10 s wait, so restarting the entry added no time.
    expectGraceEndsAfter(5);
}

TEST_F(AppEnvironmentDisarmTest, aCorrectCodeWhileThePromptIsOpenDisarmsAndClosesIt)
{
    ASSERT_TRUE(environment->emergencyCode().setCode(QStringLiteral("2468")));
    enterGrace();
    const auto prompts = authentication->evaluating();
    ASSERT_EQ(prompts.size(), 1u);

    typeCode("2468");

    // The invalidated prompt and the absence of a current authentication show that the code closed
    // the prompt.
    EXPECT_TRUE(prompts.front()->isInvalidated);
    EXPECT_EQ(machine().state(), ArmingState::disarmed());
    EXPECT_EQ(environment->authenticator().current(), nullptr);
    EXPECT_FALSE(environment->authenticator().isAskingForPassword());
    EXPECT_TRUE(logs.messages(QStringLiteral("app")).contains("disarmed with the emergency code"));
    // The false alarm is recorded once; the late failure of the closed prompt changes nothing.
    EXPECT_EQ(logs.messages(QStringLiteral("app")).filter(QStringLiteral("false alarm")).size(), 1);
}

TEST_F(AppEnvironmentDisarmTest, aCorrectCodeWhileArmedDisarmsAtOnce)
{
    ASSERT_TRUE(environment->emergencyCode().setCode(QStringLiteral("2468")));
    arm();
    typeCode("2468");
    EXPECT_EQ(machine().state(), ArmingState::disarmed());
}

TEST_F(AppEnvironmentDisarmTest, fiveWrongCodesLeaveTheStateAndTheNextArmingRestoresTheAttempts)
{
    ASSERT_TRUE(environment->emergencyCode().setCode(QStringLiteral("2468")));
    arm();
    for (int i = 0; i < 5; ++i)
        typeCode("1111");
    EXPECT_EQ(machine().state(), ArmingState::armed());
    EXPECT_EQ(environment->emergencyCode().attemptsLeft(), 0);
    // All five attempts are used, so the right code is refused.
    typeCode("2468");
    EXPECT_EQ(machine().state(), ArmingState::armed());

    machine().send(ArmingEvent::disarmAuthed());
    // A partial count and an open entry, both of which the next arming must reset.
    environment->emergencyCode().setAttemptsLeft(3);
    environment->emergencyCode().beginEntry();
    arm(); // engaging the input lock
    EXPECT_EQ(environment->emergencyCode().attemptsLeft(), 5);
    EXPECT_FALSE(environment->emergencyCode().isEntering());
}

TEST_F(AppEnvironmentDisarmTest, authenticationAnswersTheMachine)
{
    enterGrace();
    const auto prompts = authentication->evaluating();
    ASSERT_EQ(prompts.size(), 1u);
    // A successful reply disarms the machine.
    prompts.front()->reply(true);
    test::drainEvents();
    EXPECT_EQ(machine().state(), ArmingState::disarmed());
}

} // namespace
