#pragma once

#include "platform/Clock.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace vellomar::platform {

// Looks host names up for the HTTP client without ever blocking the main thread: each lookup runs
// on a thread of its own, and one that nobody waits for any more is let go, never waited for.
// The system's resolver may take minutes on name servers that never answer, so the threads are
// bounded: at most `mostThreads` run at once, those let go included, and further lookups wait
// for one to end; one that nobody wants any more by then never starts. A name under lookup is
// never looked up again meanwhile: whoever asks for it joins the lookup, whether or not its first
// callers still wait. What a lookup finds is kept for `keptSeconds`, as libcurl keeps its own
// lookups, so that an answer that came after its exchange ended serves the next one. Main thread
// only.
class HostLookup final : public QObject {
    Q_OBJECT
public:
    static constexpr int mostThreads = 4;
    static constexpr double keptSeconds = 60;

    struct Found {
        QStringList addresses; // numeric; empty when the name is unknown or the lookup failed
        QString error;
    };
    using Done = std::function<void(const Found&)>;
    using Ticket = quint64;

    explicit HostLookup(const Clock& clock);
    ~HostLookup() override;

    // Whether `host` needs a name server: not an address, nor `localhost`, which libcurl answers
    // itself.
    static bool needsLookup(const QString& host);

    // Calls `done` on a later turn of the event loop with the addresses of `host`, unless the
    // ticket is forgotten first.
    Ticket lookUp(const QString& host, Done done);
    // The caller no longer waits. A lookup that no one waits for is not started; one under way
    // goes on on its thread, which ends by itself, and keeps what it finds.
    void forget(Ticket ticket);

    // Lookup threads still running, those let go included.
    int threadsRunning() const;

private:
    // What a lookup thread shares with the lookup that started it, which it may outlive.
    struct Shared {
        mutable std::mutex mutex;
        HostLookup* owner = nullptr;
        int threadsRunning = 0;
    };
    // A name under lookup or waiting for a thread, and who waits for it.
    struct Lookup {
        std::map<Ticket, Done> callers;
        bool started = false;
    };
    struct Kept {
        Found found;
        double until;
    };

    void answerFromWhatIsKept(Ticket ticket, const Found& found);
    void startWhenFree();
    void start(const QString& host);
    void found(const QString& host, const Found& found);

    const Clock& m_clock;
    std::shared_ptr<Shared> m_shared;
    std::map<QString, Lookup> m_lookups; // by host
    std::deque<QString> m_queue;         // hosts waiting for a thread, in order
    std::map<QString, Kept> m_kept;      // by host: what lookups found, while it lasts
    std::map<Ticket, QString> m_tickets; // each caller still waiting, by the host it asked for
    std::map<Ticket, Done> m_answering;  // callers answered from what is kept, on a later turn
    Ticket m_nextTicket = 1;
};

} // namespace vellomar::platform
