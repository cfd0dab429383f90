#include "alarm/LocationProvider.h"

#include "platform/Logger.h"

#include <memory>

namespace vellomar {

using platform::LocationUpdateStream;
using platform::TaskHandle;
using MaybeLocation = std::optional<CoarseLocation>;

namespace {

const platform::Logger log(QStringLiteral("location"));

// Ends with the first update that carries a location; absent when the updates end or fail.
QCoro::Task<MaybeLocation> firstFix(std::unique_ptr<LocationUpdateStream> updates, TaskHandle group)
{
    while (true) {
        const LocationUpdateStream::Event event = co_await updates->next(group);
        if (group.isCancelled())
            co_return std::nullopt;
        if (const auto* failure = std::get_if<LocationUpdateStream::Failed>(&event)) {
            log.error("location failed: %s", failure->description);
            co_return std::nullopt;
        }
        const auto* update = std::get_if<platform::LocationUpdate>(&event);
        if (!update)
            co_return std::nullopt;
        if (update->location)
            co_return CoarseLocation::coarsening(*update->location);
    }
}

QCoro::Task<MaybeLocation> timeoutAfter(platform::Clock* clock, double seconds, TaskHandle group)
{
    co_await clock->sleep(seconds, group);
    co_return std::nullopt;
}

// Awaits one child of the group; the first to finish stores its result, whatever it is, and
// cancels the group, which ends the other child at once.
QCoro::Task<> finishFirst(QCoro::Task<MaybeLocation> child, TaskHandle group,
                          std::shared_ptr<MaybeLocation> result)
{
    MaybeLocation value = co_await std::move(child);
    if (group.isCancelled())
        co_return;
    *result = std::move(value);
    group.cancel();
}

QCoro::Task<MaybeLocation> request(platform::LocationSource* source, platform::Clock* clock, double timeout,
                                   TaskHandle lifetime)
{
    // Stored before it is tested: GCC 12 mishandles a task awaited inside a condition.
    const platform::LocationAuthorizationStatus status = co_await source->authorizationStatus();
    if (lifetime.isCancelled() || status != platform::LocationAuthorizationStatus::authorizedAlways)
        co_return std::nullopt;

    const TaskHandle group;
    // The provider's end ends both children at once.
    const auto endWithProvider = lifetime.onCancel([group] { group.cancel(); });
    auto result = std::make_shared<MaybeLocation>();
    QCoro::Task<> fix = finishFirst(firstFix(source->liveUpdates(), group), group, result);
    QCoro::Task<> timer = finishFirst(timeoutAfter(clock, timeout, group), group, result);
    co_await std::move(fix);
    co_await std::move(timer);

    if (lifetime.isCancelled())
        co_return std::nullopt;
    if (!*result)
        log.notice("no location within %fs", timeout);
    co_return *result;
}

} // namespace

LocationProvider::LocationProvider(platform::LocationSource& source, platform::Clock& clock)
    : m_source(source), m_clock(clock)
{
}

LocationProvider::~LocationProvider()
{
    m_lifetime.cancel();
}

QCoro::Task<std::optional<CoarseLocation>> LocationProvider::coarseLocation(double timeout) const
{
    return request(&m_source, &m_clock, timeout, m_lifetime);
}

} // namespace vellomar
