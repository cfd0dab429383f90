/*
 * Contexts answer from their owner's capability flags and record every evaluation on the owner. An
 * evaluation suspends until reply or invalidate supplies its single answer, which the answered
 * signal carries back to the waiting task. drainEvents flushes deferred deletes and queued work
 * over a few rounds so that chains of posted events settle.
 */
#include "support/FakeLocalAuthentication.h"

#include <QCoreApplication>
#include <qcoro/qcorosignal.h>

namespace vellomar::test {

QCoro::Task<bool> FakeAuthenticationContext::canEvaluatePolicy(platform::AuthenticationPolicy policy)
{
    co_return policy == platform::AuthenticationPolicy::deviceOwnerAuthenticationWithBiometrics
        ? m_owner.canUseBiometrics
        : m_owner.canUsePassword;
}

QCoro::Task<bool> FakeAuthenticationContext::evaluatePolicy(platform::AuthenticationPolicy policy,
                                                            QString localizedReason)
{
    evaluatedPolicy = policy;
    reason = localizedReason;
    m_owner.evaluations.push_back(policy);
    // An invalidated context fails new evaluations at once, but the policy is still recorded as a
    // prompt.
    if (isInvalidated)
        co_return false;
    if (!m_answer)
        co_await qCoro(this, &FakeAuthenticationContext::answered);
    co_return m_answer.value_or(false);
}

void FakeAuthenticationContext::invalidate()
{
    isInvalidated = true;
    if (isEvaluating())
        reply(false);
}

void FakeAuthenticationContext::reply(bool success)
{
    // The first answer sticks; later replies, including the one invalidate sends, are ignored.
    if (m_answer)
        return;
    m_answer = success;
    emit answered();
}

std::shared_ptr<platform::AuthenticationContext> FakeLocalAuthentication::makeContext()
{
    auto context = std::make_shared<FakeAuthenticationContext>(*this);
    contexts.push_back(context);
    return context;
}

std::vector<std::shared_ptr<FakeAuthenticationContext>> FakeLocalAuthentication::evaluating() const
{
    std::vector<std::shared_ptr<FakeAuthenticationContext>> pending;
    for (const auto& weak : contexts) {
        if (auto context = weak.lock(); context && context->isEvaluating())
            pending.push_back(context);
    }
    return pending;
}

void drainEvents()
{
    // Runs several rounds because handling one batch can post more events or deletions.
    for (int round = 0; round < 5; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

} // namespace vellomar::test
