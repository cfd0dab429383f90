#include "platform/linux/http/CurlHttpClient.h"

#include "platform/Completion.h"
#include "platform/linux/http/CurlTransfer.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QMetaObject>

#include <algorithm>
#include <limits>

namespace vellomar::platform {

namespace {

struct Text {
    Q_DECLARE_TR_FUNCTIONS(HttpClient)
};

// Shorter than this, what is left before an end is taken as none: rounding must not re-arm a
// timer for nothing over and over.
constexpr double slackSeconds = 0.001;

// Idle connections kept for the next exchanges, by lane.
constexpr long keptTransferConnections = 8;
constexpr long keptSmallReadConnections = 2;

QString originOf(const QUrl& url)
{
    const bool https = url.scheme() == QLatin1String("https");
    return url.scheme() + QLatin1String("://") + url.host(QUrl::FullyEncoded).toLower() + QLatin1Char(':') +
           QString::number(url.port(https ? 443 : 80));
}

bool isToken(const QByteArray& text)
{
    static const QByteArray allowed = "!#$%&'*+-.^_`|~";
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               allowed.contains(c);
    });
}

// The method and header names are tokens and no value breaks its line, so nothing taken from a
// record, a setting or a server can add a header or a request of its own. The URL's path and
// query go out percent-encoded.
bool canBeSent(const HttpRequest& request)
{
    const QString scheme = request.url.scheme();
    if (!isToken(request.method) || !request.url.isValid() ||
        (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return false;
    return std::all_of(request.headers.begin(), request.headers.end(), [](const auto& header) {
        return isToken(header.first) && !header.second.contains('\r') && !header.second.contains('\n') &&
               !header.second.contains('\0');
    });
}

HttpResponse failed(HttpFailure failure, const QString& text)
{
    HttpResponse response;
    response.failure = failure;
    response.errorText = text;
    return response;
}

QString noAnswerWithin(double seconds)
{
    return Text::tr("no answer within %1 s").arg(seconds);
}

QString noConnectionWithin(double seconds)
{
    return Text::tr("no connection within %1 s").arg(seconds);
}

HttpResponse closedResponse()
{
    return failed(HttpFailure::closed, Text::tr("the connection was closed"));
}

QByteArray pemOf(const QList<QSslCertificate>& certificates)
{
    QByteArray pem;
    for (const QSslCertificate& certificate : certificates)
        pem += certificate.toPem();
    return pem;
}

struct Name {
    QString host;
    int port;
};

int portOf(const QUrl& url)
{
    return url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
}

// The hosts that libcurl turns into addresses for a new connection to `url`: the proxy's, and the
// server's unless only the proxy is told it.
std::vector<Name> hostsOfAConnection(const QUrl& url, const std::optional<ProxyEnvironment::Proxy>& proxy)
{
    std::vector<Name> hosts;
    if (proxy && !proxy->host.isEmpty())
        hosts.push_back({proxy->host, proxy->port});
    if (!proxy || proxy->needsServerAddress)
        hosts.push_back({url.host(), portOf(url)});
    return hosts;
}

std::vector<Name> namesToLookUp(const QUrl& url, const std::optional<ProxyEnvironment::Proxy>& proxy)
{
    std::vector<Name> names = hostsOfAConnection(url, proxy);
    std::erase_if(names, [](const Name& name) { return !HostLookup::needsLookup(name.host); });
    return names;
}

// What libcurl takes in place of its own lookup, kept as long as its other lookups are.
QByteArray foundAddresses(const Name& name, const QStringList& addresses)
{
    QByteArrayList listed;
    for (const QString& address : addresses) {
        const bool v6 = QHostAddress(address).protocol() == QAbstractSocket::IPv6Protocol;
        listed.append(v6 ? '[' + address.toLatin1() + ']' : address.toLatin1());
    }
    return '+' + QUrl::toAce(name.host).toLower() + ':' + QByteArray::number(name.port) + ':' +
           listed.join(',');
}

} // namespace

// An exchange waiting for a turn: its timer or a turn coming free decides, once.
struct CurlHttpClient::Turn {
    Completion decided;
    std::optional<TurnOutcome> outcome;
    quint64 timer = 0;
};

// An exchange sent: one attempt after another on the wire, and its names looked up between them.
struct CurlHttpClient::Running {
    Running(HttpRequest request, std::optional<ProxyEnvironment::Proxy> proxy, double sentAt,
            double connectionBound, double fixedEnd)
        : request(std::move(request)), proxy(std::move(proxy)), lastActivity(sentAt),
          connectionDue(sentAt + connectionBound), fixedEnd(fixedEnd)
    {
        route.proxy = this->proxy ? this->proxy->url : QByteArray();
        const std::vector<Name> hosts = hostsOfAConnection(this->request.url, this->proxy);
        route.hostsWithoutLookup = int(std::count_if(hosts.begin(), hosts.end(), [](const Name& host) {
            return !HostLookup::needsLookup(host.host);
        }));
        route.namesFound = route.hostsWithoutLookup == int(hosts.size());
    }

    HttpRequest request;
    std::optional<ProxyEnvironment::Proxy> proxy;
    CurlTransfer::Route route;
    std::unique_ptr<CurlTransfer> transfer; // the attempt on the wire; none while names are looked up
    std::vector<HostLookup::Ticket> lookups;
    std::size_t namesLeft = 0;
    bool triedAFreshConnection = false;
    double lastActivity;  // of the attempts before this one
    double connectionDue; // an attempt without its connection by then ends the exchange
    double fixedEnd;      // the caller's end, counted from its call: infinite when none
    quint64 timer = 0;
    Completion ended;
    std::optional<HttpResponse> response;
};

// Counts an exchange from its start to its end, whichever way it ends.
struct CurlHttpClient::ExchangeUnderWay {
    explicit ExchangeUnderWay(Self client) : client(std::move(client))
    {
        ++this->client->m_exchangesUnderWay;
    }
    ~ExchangeUnderWay()
    {
        if (client)
            --client->m_exchangesUnderWay;
    }
    ExchangeUnderWay(const ExchangeUnderWay&) = delete;
    ExchangeUnderWay& operator=(const ExchangeUnderWay&) = delete;

    Self client;
};

CurlHttpClient::CurlHttpClient(const QList<QSslCertificate>& extraAuthorities, Clock& clock,
                               double inactivityTimeoutSeconds)
    : m_extraAuthoritiesPem(pemOf(extraAuthorities)), m_clock(clock),
      m_inactivityTimeoutSeconds(inactivityTimeoutSeconds), m_proxies(ProxyEnvironment::ofThisProcess()),
      m_lookup(clock), m_transfers(keptTransferConnections,
                                   [this](CURL* handle, CURLcode result) { transferEnded(handle, result); }),
      m_smallReads(keptSmallReadConnections,
                   [this](CURL* handle, CURLcode result) { transferEnded(handle, result); })
{
}

CurlHttpClient::~CurlHttpClient()
{
    close();
}

QCoro::Task<HttpResponse> CurlHttpClient::send(HttpRequest request)
{
    return exchange(this, std::move(request));
}

void CurlHttpClient::close()
{
    m_closed = true;
    endWaitingTurns();
    const std::set<std::shared_ptr<Running>> running = m_running;
    for (const std::shared_ptr<Running>& exchange : running)
        finish(exchange, closedResponse());
}

void CurlHttpClient::endWaitingTurns()
{
    for (auto& [key, queue] : m_queues) {
        for (const std::shared_ptr<Turn>& turn : queue.waiting) {
            m_clock.cancelTimer(turn->timer);
            turn->outcome = TurnOutcome::closed;
            // Queued, like the ends of running exchanges: nothing resumes inside the caller.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [turn] { turn->decided.complete(); }, Qt::QueuedConnection);
        }
        queue.waiting.clear();
    }
}

QCoro::Task<HttpResponse> CurlHttpClient::exchange(Self self, HttpRequest request)
{
    if (!canBeSent(request))
        co_return failed(
            HttpFailure::notSent,
            Text::tr("the request has a method or a header that would break its lines, or is not "
                     "HTTP, and is not sent"));
    if (self->m_closed)
        co_return closedResponse();
    const ExchangeUnderWay underWay(self);
    const QueueKey key{request.lane, originOf(request.url)};
    // The caller's end counts from here: waiting for a turn uses it up too.
    const double fixedEnd = request.endAfterSeconds
                                ? self->m_clock.monotonicSeconds() + *request.endAfterSeconds
                                : std::numeric_limits<double>::infinity();
    switch (co_await waitForTurn(self, key, fixedEnd)) {
    case TurnOutcome::granted:
        break;
    case TurnOutcome::expired:
        co_return failed(HttpFailure::timedOut, Text::tr("no connection to the server was free in time"));
    case TurnOutcome::pastItsEnd:
        co_return failed(HttpFailure::timedOut, noAnswerWithin(*request.endAfterSeconds));
    case TurnOutcome::closed:
        co_return closedResponse();
    }
    HttpResponse response = co_await run(self, std::move(request), fixedEnd);
    if (self)
        self->endTurn(key);
    co_return response;
}

QCoro::Task<CurlHttpClient::TurnOutcome> CurlHttpClient::waitForTurn(Self self, QueueKey key, double fixedEnd)
{
    Queue& queue = self->m_queues[key];
    const int capacity = key.first == HttpLane::smallRead ? smallReadsPerOrigin : transfersPerOrigin;
    if (queue.waiting.empty() && queue.running < capacity) {
        ++queue.running;
        co_return TurnOutcome::granted;
    }
    const auto turn = std::make_shared<Turn>();
    queue.waiting.push_back(turn);
    const double untilItsEnd = fixedEnd - self->m_clock.monotonicSeconds();
    const bool itsEndComesFirst = untilItsEnd < mostSecondsWaitingForTurn;
    turn->timer = self->m_clock.startTimer(
        std::min(untilItsEnd, mostSecondsWaitingForTurn), [self, key, turn, itsEndComesFirst] {
            turn->outcome = itsEndComesFirst ? TurnOutcome::pastItsEnd : TurnOutcome::expired;
            if (self)
                std::erase(self->m_queues[key].waiting, turn);
            turn->decided.complete();
        });
    co_await turn->decided.wait();
    co_return *turn->outcome;
}

void CurlHttpClient::endTurn(const QueueKey& key)
{
    Queue& queue = m_queues[key];
    --queue.running;
    if (queue.waiting.empty())
        return;
    const std::shared_ptr<Turn> next = queue.waiting.front();
    queue.waiting.pop_front();
    ++queue.running;
    m_clock.cancelTimer(next->timer);
    next->outcome = TurnOutcome::granted;
    next->decided.complete();
}

QCoro::Task<HttpResponse> CurlHttpClient::run(Self self, HttpRequest request, double fixedEnd)
{
    auto proxy = self->m_proxies.proxyFor(request.url);
    const auto running =
        std::make_shared<Running>(std::move(request), std::move(proxy), self->m_clock.monotonicSeconds(),
                                  self->m_inactivityTimeoutSeconds, fixedEnd);
    self->m_running.insert(running);
    self->attempt(running);
    self->watchEnds(running);
    co_await running->ended.wait();
    co_return std::move(*running->response);
}

void CurlHttpClient::attempt(const std::shared_ptr<Running>& running)
{
    running->route.connectSeconds = running->connectionDue - m_clock.monotonicSeconds();
    running->transfer =
        std::make_unique<CurlTransfer>(running->request, running->route, m_extraAuthoritiesPem, m_clock);
    CURL* const handle = running->transfer->handle();
    m_attempts.emplace(handle, running);
    multiOf(running->request.lane).add(handle);
}

void CurlHttpClient::endAttempt(Running& running)
{
    CURL* const handle = running.transfer->handle();
    m_attempts.erase(handle);
    multiOf(running.request.lane).remove(handle);
    running.lastActivity = running.transfer->lastActivity();
    running.transfer.reset();
}

// libcurl stopped where it would have looked a name up: the names are looked up on threads of
// their own, and the next attempt has their addresses.
void CurlHttpClient::lookUpNames(const std::shared_ptr<Running>& running)
{
    const std::vector<Name> names = namesToLookUp(running->request.url, running->proxy);
    if (running->route.namesFound || names.empty()) {
        finish(running,
               failed(HttpFailure::unreachable, Text::tr("the server's address could not be found")));
        return;
    }
    running->namesLeft = names.size();
    for (const Name& name : names) {
        running->lookups.push_back(m_lookup.lookUp(
            name.host, [this, weak = std::weak_ptr<Running>(running), name](const auto& found) {
                const auto running = weak.lock();
                if (!running || running->response)
                    return;
                if (found.addresses.isEmpty()) {
                    finish(running,
                           failed(HttpFailure::unreachable,
                                  Text::tr("%1 could not be looked up: %2").arg(name.host, found.error)));
                    return;
                }
                running->route.foundAddresses.append(foundAddresses(name, found.addresses));
                if (--running->namesLeft == 0)
                    namesLookedUp(running);
            }));
    }
}

void CurlHttpClient::namesLookedUp(const std::shared_ptr<Running>& running)
{
    running->lookups.clear();
    running->route.namesFound = true;
    attempt(running);
}

void CurlHttpClient::watchEnds(const std::shared_ptr<Running>& running)
{
    const CurlTransfer* transfer = running->transfer.get();
    const double now = m_clock.monotonicSeconds();
    constexpr double never = std::numeric_limits<double>::infinity();
    const std::optional<double> connectedAt = transfer ? transfer->connectedAt() : std::nullopt;
    const double idleEnd =
        (transfer ? transfer->lastActivity() : running->lastActivity) + m_inactivityTimeoutSeconds;
    const double connectionEnd = connectedAt ? never : running->connectionDue;
    const double deadline = connectedAt ? *connectedAt + deadlineAllowanceSeconds +
                                              double(transfer->bodyBytesMoved()) / lowestBytesPerSecond
                                        : never;
    const double fixedEnd = running->fixedEnd;
    // Activity, connections, bodies and further attempts only move these later: the earliest of
    // them never comes sooner than this timer.
    const double end = std::min({idleEnd, connectionEnd, deadline, fixedEnd});
    if (end - now >= slackSeconds) {
        running->timer = m_clock.startTimer(end - now, [this, weak = std::weak_ptr<Running>(running)] {
            if (const auto running = weak.lock())
                watchEnds(running);
        });
        return;
    }
    QString why;
    if (end == fixedEnd)
        why = noAnswerWithin(*running->request.endAfterSeconds);
    else if (end == connectionEnd)
        why = noConnectionWithin(m_inactivityTimeoutSeconds);
    else if (end == idleEnd)
        why = Text::tr("nothing moved for %1 s").arg(m_inactivityTimeoutSeconds);
    else
        why = Text::tr("the exchange passed its deadline");
    finish(running, failed(HttpFailure::timedOut, why));
}

void CurlHttpClient::transferEnded(CURL* handle, CURLcode result)
{
    const auto found = m_attempts.find(handle);
    if (found == m_attempts.end())
        return;
    const std::shared_ptr<Running> running = found->second;
    CurlTransfer& transfer = *running->transfer;
    if (transfer.stoppedForALookup()) {
        endAttempt(*running);
        lookUpNames(running);
        return;
    }
    // Once: a fresh connection that fails as well says something about the server.
    if (!running->triedAFreshConnection && transfer.failedOnAKeptConnection(result)) {
        endAttempt(*running);
        running->triedAFreshConnection = true;
        running->route.freshConnection = true;
        running->connectionDue = m_clock.monotonicSeconds() + m_inactivityTimeoutSeconds;
        attempt(running);
        return;
    }
    // libcurl's share of the bound, which it splits among the addresses, ran out with ours.
    if (result == CURLE_OPERATION_TIMEDOUT && !transfer.connectedAt()) {
        finish(running, failed(HttpFailure::timedOut, noConnectionWithin(m_inactivityTimeoutSeconds)));
        return;
    }
    finish(running, transfer.outcome(result));
}

void CurlHttpClient::finish(const std::shared_ptr<Running>& running, HttpResponse response)
{
    m_clock.cancelTimer(running->timer);
    m_running.erase(running);
    // A lookup under way goes on without us.
    for (const HostLookup::Ticket ticket : running->lookups)
        m_lookup.forget(ticket);
    running->lookups.clear();
    if (running->transfer) {
        CURL* const handle = running->transfer->handle();
        m_attempts.erase(handle);
        // libcurl ended it with an outcome, or we end it where it stands.
        if (response.failure == HttpFailure::timedOut || response.failure == HttpFailure::closed)
            multiOf(running->request.lane).abandon(handle);
        else
            multiOf(running->request.lane).remove(handle);
    }
    running->response = std::move(response);
    // Queued: the step resumes outside libcurl and outside the caller.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [running] { running->ended.complete(); }, Qt::QueuedConnection);
}

} // namespace vellomar::platform
