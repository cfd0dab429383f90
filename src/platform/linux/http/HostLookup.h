#pragma once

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
// for one to end. One lookup serves every caller that asks for the same name meanwhile. Main
// thread only.
class HostLookup final : public QObject {
    Q_OBJECT
public:
    static constexpr int mostThreads = 4;

    struct Found {
        QStringList addresses; // numeric; empty when the name is unknown or the lookup failed
        QString error;
    };
    using Done = std::function<void(const Found&)>;
    using Ticket = quint64;

    HostLookup();
    ~HostLookup() override;

    // Whether `host` needs a name server: not an address, nor `localhost`, which libcurl answers
    // itself.
    static bool needsLookup(const QString& host);

    // Calls `done` on a later turn of the event loop with the addresses of `host`, unless the
    // ticket is forgotten first.
    Ticket lookUp(const QString& host, Done done);
    // The caller no longer waits. A lookup that no one waits for is not started; one under way
    // goes on on its thread, which ends by itself.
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
    struct Waiting {
        std::map<Ticket, Done> callers;
        bool started = false;
    };

    void startWhenFree();
    void start(const QString& host);
    void found(const QString& host, const Found& found);

    std::shared_ptr<Shared> m_shared;
    std::map<QString, Waiting> m_lookups; // by host: under way or waiting for a thread
    std::deque<QString> m_queue;          // hosts waiting for a thread, in order
    std::map<Ticket, QString> m_tickets;
    Ticket m_nextTicket = 1;
};

} // namespace vellomar::platform
