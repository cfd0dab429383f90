/*
 * Checks DisarmAuthenticator against a fake local-authentication service whose contexts the test
 * answers or invalidates by hand. Each attempt is a QCoro task started without being awaited, and
 * drainEvents lets it reach its prompt or its answer. The tests cover which method is offered,
 * when a password prompt is announced and typing notes are reset, and how current() follows the
 * pending context. They also cover how invalidation, destroying the authenticator, endAttempts and
 * overlapping attempts end an attempt.
 */
#include "alarm/DisarmAuthenticator.h"
#include "support/FakeLocalAuthentication.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

using namespace vellomar;
using platform::AuthenticationPolicy;
using Method = DisarmAuthenticator::Method;

namespace {

class DisarmAuthenticatorTest : public ::testing::Test {
protected:
    test::FakeLocalAuthentication authentication;
    DisarmAuthenticator authenticator{authentication};
    std::vector<bool> announcements;
    test::LogCapture logs;

    DisarmAuthenticatorTest()
    {
        // Records each announcement: true when a password prompt opens, false when it closes.
        authenticator.setOnPasswordPrompt([this](bool asking) { announcements.push_back(asking); });
    }

    // Shared so the result outlives whichever of the test and the unawaited coroutine finishes
    // last; an empty result means no answer yet.
    struct Attempt {
        std::optional<bool> result;
    };
    static QCoro::Task<> run(DisarmAuthenticator* authenticator, std::shared_ptr<Attempt> attempt)
    {
        attempt->result = co_await authenticator->authenticate();
    }
    static QCoro::Task<> askMethod(DisarmAuthenticator* authenticator, std::optional<Method>* method)
    {
        *method = co_await authenticator->availableMethod();
    }
    // Starts an attempt and drains events, so that when a prompt is needed its context is already
    // under evaluation by the time this returns.
    std::shared_ptr<Attempt> start()
    {
        auto attempt = std::make_shared<Attempt>();
        run(&authenticator, attempt);
        test::drainEvents();
        return attempt;
    }
    // Returns the most recent context under evaluation, or nullptr when there is none.
    std::shared_ptr<test::FakeAuthenticationContext> pending()
    {
        const auto contexts = authentication.evaluating();
        return contexts.empty() ? nullptr : contexts.back();
    }
};

TEST_F(DisarmAuthenticatorTest, offersFingerprintFirstThenPasswordThenNothing)
{
    // Fingerprint wins whenever biometrics are available, and password is offered only without
    // them. With neither, the method is none and the title names the emergency code.
    const std::vector<std::tuple<bool, bool, Method, QString>> cases{
        {true, true, Method::touchID, QStringLiteral("your fingerprint")},
        {true, false, Method::touchID, QStringLiteral("your fingerprint")},
        {false, true, Method::password, QStringLiteral("your password")},
        {false, false, Method::none, QStringLiteral("your emergency code")},
    };
    for (const auto& [biometrics, password, expected, title] : cases) {
        authentication.canUseBiometrics = biometrics;
        authentication.canUsePassword = password;
        std::optional<Method> method;
        // method is a local; drainEvents finishes the task before it is read.
        askMethod(&authenticator, &method);
        test::drainEvents();
        EXPECT_EQ(method, expected);
        EXPECT_EQ(DisarmAuthenticator::title(expected), title);
    }
    // Every probe used a context of its own and let it go.
    for (const auto& context : authentication.contexts)
        EXPECT_TRUE(context.expired());
}

TEST_F(DisarmAuthenticatorTest, withNoMethodAnswersFalseAtOnceWithoutAPrompt)
{
    authentication.canUsePassword = false;
    const auto attempt = start();
    // The answer is ready right after the drain in start(), with no context left current.
    EXPECT_EQ(attempt->result, false);
    EXPECT_EQ(authenticator.current(), nullptr);
    EXPECT_TRUE(announcements.empty());
    EXPECT_EQ(logs.messages(QStringLiteral("auth")),
              QStringList{"no fingerprint or password: disarm with the emergency code or the phone"});
    EXPECT_TRUE(authentication.evaluations.empty()) << "no prompt";
}

TEST_F(DisarmAuthenticatorTest, passwordPromptIsAnnouncedOnceOpenAndOnceClosedWhateverTheOutcome)
{
    enum class Outcome { accepted, refused, invalidated };
    for (const Outcome outcome : {Outcome::accepted, Outcome::refused, Outcome::invalidated}) {
        announcements.clear();
        // Set before each attempt to show that opening a prompt clears it.
        authenticator.setHasNotedTyping(true); // left over from an earlier prompt
        const auto attempt = start();
        const auto context = pending();
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(context->evaluatedPolicy, AuthenticationPolicy::deviceOwnerAuthentication);
        EXPECT_EQ(context->reason, "disarm Vellomar");
        EXPECT_EQ(context->cancelTitle, "Stay armed");
        EXPECT_EQ(announcements, std::vector<bool>{true});
        EXPECT_TRUE(authenticator.isAskingForPassword());
        EXPECT_FALSE(authenticator.hasNotedTyping());
        EXPECT_EQ(authenticator.current(), context);

        // Set again mid-prompt to show that closing clears it too, whatever the outcome.
        authenticator.setHasNotedTyping(true);
        if (outcome == Outcome::invalidated)
            context->invalidate();
        else
            context->reply(outcome == Outcome::accepted);
        test::drainEvents();

        // Only an accepted reply gives true; refusal and invalidation give false.
        EXPECT_EQ(attempt->result, outcome == Outcome::accepted);
        EXPECT_EQ(announcements, (std::vector<bool>{true, false}));
        EXPECT_FALSE(authenticator.isAskingForPassword());
        EXPECT_FALSE(authenticator.hasNotedTyping());
        EXPECT_EQ(authenticator.current(), nullptr);
    }
    EXPECT_TRUE(logs.messages(QStringLiteral("auth")).isEmpty());
}

TEST_F(DisarmAuthenticatorTest, fingerprintRoadNeverAnnouncesAPasswordPrompt)
{
    authentication.canUseBiometrics = true;
    const auto attempt = start();
    const auto context = pending();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->evaluatedPolicy, AuthenticationPolicy::deviceOwnerAuthenticationWithBiometrics);
    EXPECT_FALSE(authenticator.isAskingForPassword());
    context->reply(true);
    test::drainEvents();
    EXPECT_EQ(attempt->result, true);
    EXPECT_TRUE(announcements.empty());
}

TEST_F(DisarmAuthenticatorTest, invalidatingThePendingContextEndsTheAttemptAndLeavesCurrentAlone)
{
    const auto attempt = start();
    const auto context = pending();
    ASSERT_NE(context, nullptr);

    // How the composition root disarms by another road.
    authenticator.current()->invalidate();
    // current() is invalidated and cleared by hand; the attempt still closes its announcement and
    // answers false on the next turn.
    authenticator.clearCurrent();
    test::drainEvents();

    EXPECT_TRUE(context->isInvalidated);
    EXPECT_EQ(attempt->result, false);
    EXPECT_EQ(authenticator.current(), nullptr);
    EXPECT_EQ(announcements, (std::vector<bool>{true, false}));
}

TEST_F(DisarmAuthenticatorTest, anAuthenticatorThatGoesEndsItsAttemptWithFalse)
{
    auto shortLived = std::make_unique<DisarmAuthenticator>(authentication);
    auto attempt = std::make_shared<Attempt>();
    run(shortLived.get(), attempt);
    test::drainEvents();
    const auto context = pending();
    ASSERT_NE(context, nullptr);

    // Destroying the authenticator invalidates its pending context at once; the attempt's false
    // answer comes only after a drain.
    shortLived.reset();
    EXPECT_TRUE(context->isInvalidated);
    test::drainEvents();
    EXPECT_EQ(attempt->result, false);
}

// The app's end: the attempt in flight ends, its steps are counted until they have, and a later
// attempt answers false without a prompt.
TEST_F(DisarmAuthenticatorTest, endingAttemptsEndsTheOneInFlightAndRefusesLaterOnes)
{
    const auto attempt = start();
    const auto context = pending();
    ASSERT_NE(context, nullptr);
    EXPECT_TRUE(authenticator.hasRunningSteps());

    // Invalidates and clears at once, but the step stays counted until the answer is drained.
    authenticator.endAttempts();
    EXPECT_TRUE(context->isInvalidated);
    EXPECT_EQ(authenticator.current(), nullptr);
    EXPECT_TRUE(authenticator.hasRunningSteps()) << "the answer comes on a later turn";
    test::drainEvents();
    EXPECT_EQ(attempt->result, false);
    EXPECT_FALSE(authenticator.hasRunningSteps());

    // After endAttempts, a new attempt answers false without evaluating anything.
    const auto later = start();
    EXPECT_EQ(later->result, false);
    EXPECT_EQ(authentication.evaluations.size(), 1u) << "no second prompt";
    EXPECT_FALSE(authenticator.hasRunningSteps());
}

TEST_F(DisarmAuthenticatorTest, anOlderAttemptNeverClearsTheContextOfANewerOne)
{
    const auto first = start();
    const auto firstContext = pending();
    // Starting again while the first prompt is pending opens a second context.
    const auto second = start();
    const auto secondContext = pending();
    ASSERT_NE(firstContext, secondContext);
    EXPECT_EQ(authenticator.current(), secondContext);
    EXPECT_FALSE(firstContext->isInvalidated); // replaced, not invalidated

    // The first attempt's answer must not clear current(), which now belongs to the second
    // attempt.
    firstContext->reply(false);
    test::drainEvents();
    EXPECT_EQ(first->result, false);
    EXPECT_EQ(authenticator.current(), secondContext);

    secondContext->reply(true);
    test::drainEvents();
    EXPECT_EQ(second->result, true);
    EXPECT_EQ(authenticator.current(), nullptr);
}

} // namespace
