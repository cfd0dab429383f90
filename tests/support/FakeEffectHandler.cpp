/*
 * Each held call records itself, parks its coroutine handle in its own slot and resumes from the
 * matching release. The result is read only after resuming, so the value given to
 * releaseAuthentication is what the caller receives.
 */
#include "support/FakeEffectHandler.h"

namespace vellomar::test {

QCoro::Task<PermissionSet> FakeEffectHandler::prepareArming(platform::TaskHandle)
{
    calls << QStringLiteral("prepareArming");
    if (holdPreparation)
        co_await GateAwaiter{m_prepWaiter};
    co_return preparationResult;
}

QCoro::Task<bool> FakeEffectHandler::authenticateDisarm()
{
    calls << QStringLiteral("authenticateDisarm");
    if (holdAuthentication)
        co_await GateAwaiter{m_authWaiter};
    co_return authenticationResult;
}

void FakeEffectHandler::releasePreparation()
{
    // Releasing with nothing parked does nothing.
    if (auto waiter = std::exchange(m_prepWaiter, std::nullopt))
        waiter->resume();
}

void FakeEffectHandler::releaseAuthentication(bool ok)
{
    authenticationResult = ok;
    if (auto waiter = std::exchange(m_authWaiter, std::nullopt))
        waiter->resume();
}

} // namespace vellomar::test
