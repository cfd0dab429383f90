/*
 * Answers each `lookUp` on a later turn of the event loop, from a kept result through a queued
 * call or by joining the host's `Lookup`, which waits in `m_queue` until `startWhenFree` finds a
 * thread free. `start` spawns a detached thread that runs `resolve` and, under the `Shared` mutex,
 * counts itself out and posts `found` to the owner if one remains. `found` keeps the result,
 * answers each ticket still in `m_tickets`, and starts what now fits. Every answer and `forget`
 * remove the ticket first, so each `done` runs at most once.
 */
#include "platform/linux/http/HostLookup.h"

#include "platform/linux/http/LoopbackServer.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QMetaObject>
#include <QUrl>

#include <netdb.h>
#include <sys/socket.h>

#include <system_error>
#include <thread>

namespace vellomar::platform {

namespace {

struct Text {
    Q_DECLARE_TR_FUNCTIONS(HostLookup)
};

// Enough for every address family a host offers, and a bound on what a name server can list.
constexpr int mostAddresses = 16;

// Blocks for as long as the system's resolver takes: on a lookup thread only.
HostLookup::Found resolve(const QByteArray& host)
{
    // `AF_UNSPEC` asks for IPv4 and IPv6 alike; `SOCK_STREAM` avoids one entry per socket type for
    // the same address.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* results = nullptr;
    const int error = ::getaddrinfo(host.constData(), nullptr, &hints, &results);
    if (error != 0)
        return {{}, QString::fromLocal8Bit(::gai_strerror(error))};
    HostLookup::Found found;
    for (const addrinfo* result = results; result && found.addresses.size() < mostAddresses;
         result = result->ai_next) {
        const QString address = QHostAddress(result->ai_addr).toString();
        if (!address.isEmpty() && !found.addresses.contains(address))
            found.addresses.append(address);
    }
    ::freeaddrinfo(results);
    // A lookup that succeeds with nothing usable still reports an error, so callers treat it as
    // failed.
    if (found.addresses.isEmpty())
        found.error = Text::tr("the name has no address");
    return found;
}

} // namespace

HostLookup::HostLookup(const Clock& clock) : m_clock(clock), m_shared(std::make_shared<Shared>())
{
    m_shared->owner = this;
}

HostLookup::~HostLookup()
{
    // Threads still running end by themselves, and find no one to tell.
    const std::lock_guard lock(m_shared->mutex);
    // Cleared under the lock, so a thread ending afterwards sees null and posts nothing to a
    // destroyed object.
    m_shared->owner = nullptr;
}

bool HostLookup::needsLookup(const QString& host)
{
    return QHostAddress(host).isNull() && !isLocalhostName(host);
}

HostLookup::Ticket HostLookup::lookUp(const QString& host, Done done)
{
    const Ticket ticket = m_nextTicket++;
    m_tickets.emplace(ticket, host);
    // A kept result still inside its `keptSeconds` needs no thread, yet is still answered through
    // a queued call so that `done` never runs inside `lookUp`; an expired one is dropped and
    // looked up afresh.
    if (const auto kept = m_kept.find(host); kept != m_kept.end()) {
        if (m_clock.monotonicSeconds() < kept->second.until) {
            m_answering.emplace(ticket, std::move(done));
            QMetaObject::invokeMethod(
                this, [this, ticket, found = kept->second.found] { answerFromWhatIsKept(ticket, found); },
                Qt::QueuedConnection);
            return ticket;
        }
        m_kept.erase(kept);
    }
    Lookup& lookup = m_lookups[host];
    lookup.callers.emplace(ticket, std::move(done));
    // Only the first caller queues the host; later ones join. A started `Lookup` whose earlier
    // callers all forgot it is never queued again.
    if (lookup.callers.size() == 1 && !lookup.started) {
        m_queue.push_back(host);
        startWhenFree();
    }
    return ticket;
}

void HostLookup::forget(Ticket ticket)
{
    const auto named = m_tickets.find(ticket);
    if (named == m_tickets.end())
        return;
    const QString host = named->second;
    m_tickets.erase(named);
    if (m_answering.erase(ticket) > 0)
        return;
    const auto lookup = m_lookups.find(host);
    if (lookup == m_lookups.end())
        return;
    lookup->second.callers.erase(ticket);
    // One under way stays, for whoever asks for the name next to join.
    if (lookup->second.callers.empty() && !lookup->second.started) {
        // Unstarted and unwanted: removed from the queue so no thread is spent on it.
        std::erase(m_queue, host);
        m_lookups.erase(lookup);
    }
}

int HostLookup::threadsRunning() const
{
    const std::lock_guard lock(m_shared->mutex);
    return m_shared->threadsRunning;
}

void HostLookup::answerFromWhatIsKept(Ticket ticket, const Found& found)
{
    const auto answering = m_answering.find(ticket);
    if (answering == m_answering.end())
        return;
    const Done done = std::move(answering->second);
    m_answering.erase(answering);
    m_tickets.erase(ticket);
    done(found);
}

void HostLookup::startWhenFree()
{
    while (!m_queue.empty() && threadsRunning() < mostThreads) {
        const QString host = m_queue.front();
        m_queue.pop_front();
        start(host);
    }
}

void HostLookup::start(const QString& host)
{
    // Marked before the thread exists, so `forget` keeps this `Lookup` and new callers join it
    // rather than queue the host twice.
    m_lookups[host].started = true;
    {
        const std::lock_guard lock(m_shared->mutex);
        ++m_shared->threadsRunning;
    }
    try {
        // The thread holds its own `shared_ptr`, so `Shared` outlives this object while the thread
        // runs; a name `toAce` cannot convert comes back empty and its UTF-8 bytes are tried as
        // they are.
        std::thread([shared = m_shared, host, name = QUrl::toAce(host)] {
            const Found found = resolve(name.isEmpty() ? host.toUtf8() : name);
            const std::lock_guard lock(shared->mutex);
            --shared->threadsRunning;
            // Posted while the owner cannot go: its destructor waits for the lock.
            if (HostLookup* owner = shared->owner)
                QMetaObject::invokeMethod(
                    owner, [owner, host, found] { owner->found(host, found); }, Qt::QueuedConnection);
        }).detach();
    } catch (const std::system_error& error) {
        {
            const std::lock_guard lock(m_shared->mutex);
            --m_shared->threadsRunning;
        }
        // No thread could be made: the count is undone and the failure is delivered like any
        // result, on a later turn.
        const Found failed{
            {}, Text::tr("no thread for the lookup: %1").arg(QString::fromLocal8Bit(error.what()))};
        QMetaObject::invokeMethod(
            this, [this, host, failed] { found(host, failed); }, Qt::QueuedConnection);
    }
}

void HostLookup::found(const QString& host, const Found& found)
{
    const double now = m_clock.monotonicSeconds();
    std::erase_if(m_kept, [now](const auto& kept) { return kept.second.until <= now; });
    if (!found.addresses.isEmpty())
        m_kept[host] = {found, now + keptSeconds};
    // Callers are moved out and the `Lookup` erased before any `done` runs, so one that asks for
    // the same host again starts a new lookup instead of joining this one.
    std::map<Ticket, Done> callers;
    if (const auto lookup = m_lookups.find(host); lookup != m_lookups.end()) {
        callers = std::move(lookup->second.callers);
        m_lookups.erase(lookup);
    }
    // A caller may forget the tickets of those after it (one exchange can wait for one name
    // twice), or ask again.
    for (const auto& [ticket, done] : callers) {
        if (m_tickets.erase(ticket) > 0)
            done(found);
    }
    startWhenFree();
}

} // namespace vellomar::platform
