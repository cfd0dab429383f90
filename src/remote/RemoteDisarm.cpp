#include "remote/RemoteDisarm.h"

#include "platform/Logger.h"

namespace vellomar {

namespace {

const platform::Logger log(QStringLiteral("remote-disarm"));

const QString requestRecordName = QStringLiteral("disarm-request");
const QString requestedAtKey = QStringLiteral("requestedAt");
const QStringList requestKeys{requestedAtKey};
constexpr double pollInterval = 4;
// How far a request may lie in the future of this machine's clock, and how old it may be.
constexpr double mostSecondsAhead = 30;
constexpr double mostSecondsOld = 120;

} // namespace

RemoteDisarm::RemoteDisarm(platform::CloudDatabase& database, platform::Clock& clock)
    : m_database(database), m_clock(clock)
{
}

RemoteDisarm::~RemoteDisarm()
{
    stop();
}

void RemoteDisarm::start(std::function<void()> onDisarm)
{
    if (m_task)
        return;
    m_task = platform::TaskHandle();
    poll(&m_database, &m_clock, m_clock.now(), std::move(onDisarm), *m_task);
}

void RemoteDisarm::stop()
{
    if (m_task)
        m_task->cancel();
    m_task.reset();
}

QCoro::Task<> RemoteDisarm::poll(platform::CloudDatabase* database, platform::Clock* clock, QDateTime since,
                                 std::function<void()> onDisarm, platform::TaskHandle task)
{
    while (!task.isCancelled()) {
        // A check under way is not interrupted: a request it accepts still disarms.
        const bool accepted = co_await checkForRequest(database, clock, since);
        if (accepted) {
            log.notice("disarm requested from the phone");
            onDisarm();
            co_return;
        }
        co_await clock->sleep(pollInterval, task);
    }
}

QCoro::Task<bool> RemoteDisarm::checkForRequest(platform::CloudDatabase* database, platform::Clock* clock,
                                                QDateTime since)
{
    // The only value read: whatever else the record carries is never downloaded.
    const platform::CloudResult<platform::CloudRecord> fetched =
        co_await database->fetchRecord(requestRecordName, requestKeys);
    if (!fetched.isOk())
        co_return false;
    const std::optional<QDateTime> requestedAt = fetched.value().valueAs<QDateTime>(requestedAtKey);
    if (!requestedAt)
        co_return false;

    const double age = double(requestedAt->msecsTo(clock->now())) / 1000.0;
    const bool accepted = *requestedAt > since && age >= -mostSecondsAhead && age <= mostSecondsOld;
    if (!accepted)
        co_return false;
    // Whether the deletion succeeds or not, the request disarms; a stale record left behind
    // predates every later arming and is never accepted again.
    co_await database->deleteRecord(requestRecordName);
    co_return true;
}

} // namespace vellomar
