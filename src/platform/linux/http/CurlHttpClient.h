#pragma once

#include "platform/Clock.h"
#include "platform/HttpClient.h"
#include "platform/linux/http/CurlMulti.h"
#include "platform/linux/http/HostLookup.h"
#include "platform/linux/http/ProxyEnvironment.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>

#include <deque>
#include <map>
#include <memory>
#include <set>

namespace vellomar::platform {

// HTTP/1.1 over TLS (or plain TCP on loopback) through libcurl, which does the protocol and keeps
// connections for the next request; the policy is ours, on the app's clock, and nothing in it
// blocks the main thread. An exchange must have its connection (name lookups, TCP, TLS, a
// proxy's CONNECT) within the inactivity timeout of being sent, whatever moves meanwhile; it
// ends when nothing moved for that timeout and, once it has its connection, at a deadline that
// grows with the bytes of the bodies alone: a server cannot stretch it with heads, informational
// answers or padding. Names are looked up on threads of their own (HostLookup), and one that
// outlives its exchange is let go. A kept connection found dead or garbled before an answer
// began is tried again once on a fresh one. Each lane of an origin runs a few exchanges at once
// and the rest wait their turn in order, for a while at most and without using up their time.
// An exchange we end answers as failed, never as an answer cut short, and its connection is
// dropped. Proxies come from the usual variables (ProxyEnvironment). Main thread only.
class CurlHttpClient final : public QObject, public HttpClient {
    Q_OBJECT
public:
    // The deadline: this allowance from the moment the exchange has its connection, plus the
    // time its bodies take at the lowest rate still worth waiting for, so that a large healthy
    // transfer is not cut.
    static constexpr double deadlineAllowanceSeconds = 60;
    static constexpr double lowestBytesPerSecond = 16 * 1024;
    // Exchanges running at once to one origin, by lane; a slow server holds no more connections.
    static constexpr int transfersPerOrigin = 4;
    static constexpr int smallReadsPerOrigin = 2;
    // How long an exchange may wait for its turn before it ends unsent.
    static constexpr double mostSecondsWaitingForTurn = 60;

    // Trusts the system's certificate authorities and `extraAuthorities` besides; takes the
    // proxies from this process's environment.
    CurlHttpClient(const QList<QSslCertificate>& extraAuthorities, Clock& clock,
                   double inactivityTimeoutSeconds);
    ~CurlHttpClient() override;

    // A request with a line break in its method or a header is not sent.
    QCoro::Task<HttpResponse> send(HttpRequest request) override;
    void close() override;
    bool hasExchangesUnderWay() const override { return m_exchangesUnderWay > 0; }

    // Name lookups still running on their threads, those let go included; never more than
    // HostLookup::mostThreads.
    int lookupThreadsRunning() const { return m_lookup.threadsRunning(); }

private:
    using Self = QPointer<CurlHttpClient>;
    using QueueKey = std::pair<HttpLane, QString>;
    enum class TurnOutcome { granted, expired, pastItsEnd, closed };
    struct Turn;
    struct Queue {
        int running = 0;
        std::deque<std::shared_ptr<Turn>> waiting;
    };
    struct Running;
    struct ExchangeUnderWay;

    static QCoro::Task<HttpResponse> exchange(Self self, HttpRequest request);
    static QCoro::Task<TurnOutcome> waitForTurn(Self self, QueueKey key, double fixedEnd);
    void endTurn(const QueueKey& key);
    void endWaitingTurns();
    static QCoro::Task<HttpResponse> run(Self self, HttpRequest request, double fixedEnd);

    void attempt(const std::shared_ptr<Running>& running);
    void endAttempt(Running& running);
    void lookUpNames(const std::shared_ptr<Running>& running);
    void namesLookedUp(const std::shared_ptr<Running>& running);
    // Wakes at the earliest moment the exchange may be due to end, and ends it there.
    void watchEnds(const std::shared_ptr<Running>& running);
    void transferEnded(CURL* handle, CURLcode result);
    void finish(const std::shared_ptr<Running>& running, HttpResponse response);
    CurlMulti& multiOf(HttpLane lane) { return lane == HttpLane::smallRead ? m_smallReads : m_transfers; }

    QByteArray m_extraAuthoritiesPem;
    Clock& m_clock;
    double m_inactivityTimeoutSeconds;
    ProxyEnvironment m_proxies;
    HostLookup m_lookup;
    // A lane's connections are its own: a small read never finds its connection held up.
    CurlMulti m_transfers;
    CurlMulti m_smallReads;
    std::map<QueueKey, Queue> m_queues;
    std::set<std::shared_ptr<Running>> m_running;
    std::map<CURL*, std::shared_ptr<Running>> m_attempts; // those on the wire, by their transfer
    int m_exchangesUnderWay = 0;
    bool m_closed = false;
};

} // namespace vellomar::platform
