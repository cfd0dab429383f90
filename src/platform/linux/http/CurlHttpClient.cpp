#include "platform/linux/http/CurlHttpClient.h"

#include "platform/Completion.h"
#include "platform/linux/http/CurlTransfer.h"

#include <QCoreApplication>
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

} // namespace

// An exchange waiting for a turn: its timer or a turn coming free decides, once.
struct CurlHttpClient::Turn {
    Completion decided;
    std::optional<TurnOutcome> outcome;
    quint64 timer = 0;
};

// An exchange on the wire.
struct CurlHttpClient::Running {
    Running(const HttpRequest& request, const QByteArray& extraAuthoritiesPem, const Clock& clock)
        : transfer(request, extraAuthoritiesPem, clock), lane(request.lane), sentAt(clock.monotonicSeconds()),
          endAfterSeconds(request.endAfterSeconds)
    {
    }

    CurlTransfer transfer;
    HttpLane lane;
    double sentAt;
    std::optional<double> endAfterSeconds;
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
      m_inactivityTimeoutSeconds(inactivityTimeoutSeconds),
      m_transfers(keptTransferConnections,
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
    std::vector<std::shared_ptr<Running>> running;
    for (const auto& [handle, exchange] : m_running)
        running.push_back(exchange);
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
    switch (co_await waitForTurn(self, key)) {
    case TurnOutcome::granted:
        break;
    case TurnOutcome::expired:
        co_return failed(HttpFailure::timedOut, Text::tr("no connection to the server was free in time"));
    case TurnOutcome::closed:
        co_return closedResponse();
    }
    HttpResponse response = co_await run(self, std::move(request));
    if (self)
        self->endTurn(key);
    co_return response;
}

QCoro::Task<CurlHttpClient::TurnOutcome> CurlHttpClient::waitForTurn(Self self, QueueKey key)
{
    Queue& queue = self->m_queues[key];
    const int capacity = key.first == HttpLane::smallRead ? smallReadsPerOrigin : transfersPerOrigin;
    if (queue.waiting.empty() && queue.running < capacity) {
        ++queue.running;
        co_return TurnOutcome::granted;
    }
    const auto turn = std::make_shared<Turn>();
    queue.waiting.push_back(turn);
    turn->timer = self->m_clock.startTimer(mostSecondsWaitingForTurn, [self, key, turn] {
        turn->outcome = TurnOutcome::expired;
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

QCoro::Task<HttpResponse> CurlHttpClient::run(Self self, HttpRequest request)
{
    const auto running = std::make_shared<Running>(request, self->m_extraAuthoritiesPem, self->m_clock);
    CURL* const handle = running->transfer.handle();
    self->m_running.emplace(handle, running);
    self->multiOf(request.lane).add(handle);
    self->watchEnds(running);
    co_await running->ended.wait();
    co_return std::move(*running->response);
}

void CurlHttpClient::watchEnds(const std::shared_ptr<Running>& running)
{
    const CurlTransfer& transfer = running->transfer;
    const double now = m_clock.monotonicSeconds();
    const double idleEnd = transfer.lastActivity() + m_inactivityTimeoutSeconds;
    const double deadline = transfer.connectedAt()
                                ? *transfer.connectedAt() + deadlineAllowanceSeconds +
                                      double(transfer.bodyBytesMoved()) / lowestBytesPerSecond
                                : std::numeric_limits<double>::infinity();
    const double fixedEnd = running->endAfterSeconds ? running->sentAt + *running->endAfterSeconds
                                                     : std::numeric_limits<double>::infinity();
    // Activity and bodies only move these later, and a connection sets a deadline past the
    // idle end: the earliest of them never comes sooner than this timer.
    const double end = std::min({idleEnd, deadline, fixedEnd});
    if (end - now >= slackSeconds) {
        running->timer = m_clock.startTimer(end - now, [this, weak = std::weak_ptr<Running>(running)] {
            if (const auto running = weak.lock())
                watchEnds(running);
        });
        return;
    }
    QString why;
    if (end == fixedEnd)
        why = Text::tr("no answer within %1 s").arg(*running->endAfterSeconds);
    else if (end == idleEnd)
        why = Text::tr("nothing moved for %1 s").arg(m_inactivityTimeoutSeconds);
    else
        why = Text::tr("the exchange passed its deadline");
    finish(running, failed(HttpFailure::timedOut, why));
}

void CurlHttpClient::transferEnded(CURL* handle, CURLcode result)
{
    const auto found = m_running.find(handle);
    if (found == m_running.end())
        return;
    const std::shared_ptr<Running> running = found->second;
    finish(running, running->transfer.outcome(result));
}

void CurlHttpClient::finish(const std::shared_ptr<Running>& running, HttpResponse response)
{
    CURL* const handle = running->transfer.handle();
    m_clock.cancelTimer(running->timer);
    m_running.erase(handle);
    // libcurl ended it with an outcome, or we end it where it stands.
    if (response.failure == HttpFailure::timedOut || response.failure == HttpFailure::closed)
        multiOf(running->lane).abandon(handle);
    else
        multiOf(running->lane).remove(handle);
    running->response = std::move(response);
    // Queued: the step resumes outside libcurl and outside the caller.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [running] { running->ended.complete(); }, Qt::QueuedConnection);
}

} // namespace vellomar::platform
