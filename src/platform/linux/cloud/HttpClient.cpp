#include "platform/linux/cloud/HttpClient.h"

#include "platform/Completion.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QSslSocket>
#include <qcoro/qcorosignal.h>

#include <algorithm>

namespace vellomar::platform {

namespace {

struct Text {
    Q_DECLARE_TR_FUNCTIONS(HttpClient)
};

bool isHttps(const QUrl& url)
{
    return url.scheme() == QLatin1String("https");
}

quint16 portOf(const QUrl& url)
{
    return quint16(url.port(isHttps(url) ? 443 : 80));
}

QString originOf(const QUrl& url)
{
    return url.scheme() + QLatin1String("://") + url.host(QUrl::FullyEncoded).toLower() + QLatin1Char(':') +
           QString::number(portOf(url));
}

qint64 queuedBytes(const QSslSocket& socket)
{
    return socket.bytesToWrite() + socket.encryptedBytesToWrite();
}

// Shorter than this, what is left of a deadline is taken as none: rounding must not re-arm a
// timer for nothing over and over.
constexpr double deadlineSlackSeconds = 0.001;

} // namespace

// When an exchange must be over: it grows with every byte moved, and never shrinks.
class ExchangeDeadline {
public:
    ExchangeDeadline(const Clock& clock, qint64 requestBytes)
        : m_clock(clock), m_start(clock.monotonicSeconds()), m_bytes(requestBytes)
    {
    }

    void moved(qint64 bytes) { m_bytes += bytes; }
    double secondsLeft() const
    {
        return m_start + HttpClient::deadlineAllowanceSeconds +
               double(m_bytes) / HttpClient::lowestBytesPerSecond - m_clock.monotonicSeconds();
    }

private:
    const Clock& m_clock;
    double m_start;
    qint64 m_bytes;
};

namespace {

// Everything that happens on a connection during one exchange, as one signal to wait for, and
// the inactivity timeout and the exchange's deadline on the injectable clock, either of which
// aborts the connection.
class SocketActivity final : public QObject {
    Q_OBJECT
public:
    SocketActivity(QSslSocket* socket, Clock& clock, double timeoutSeconds, const ExchangeDeadline& deadline)
        : m_socket(socket), m_clock(&clock), m_timeoutSeconds(timeoutSeconds), m_deadline(deadline)
    {
        // Only the request and the answer count as moving: a server that accepts connections
        // but never completes a handshake times out as well.
        const auto progress = [this] {
            restartTimeout();
            notify();
        };
        const auto changed = [this] { notify(); };
        connect(socket, &QIODevice::readyRead, this, progress);
        connect(socket, &QIODevice::bytesWritten, this, progress);
        connect(socket, &QAbstractSocket::connected, this, changed);
        connect(socket, &QSslSocket::encrypted, this, changed);
        connect(socket, &QSslSocket::encryptedBytesWritten, this, changed);
        connect(socket, &QAbstractSocket::stateChanged, this, changed);
        connect(socket, &QAbstractSocket::errorOccurred, this, changed);
        // The connections go with their client, and the clock may go right after it: the
        // timers are given up at once.
        connect(socket, &QObject::destroyed, this, [this] { stopTimers(); });
        // Queued: a client destroyed with its connections resumes its exchanges afterwards.
        connect(socket, &QObject::destroyed, this, changed, Qt::QueuedConnection);
        restartTimeout();
        watchDeadline();
    }
    ~SocketActivity() override { stopTimers(); }

    bool timedOut() const { return m_timedOut; }
    // True once something happened since the last call.
    bool takeNews() { return std::exchange(m_news, false); }

signals:
    void happened();

private:
    // One emission per wait: QCoro resumes on a queued call per emission, and a second one
    // would reach a waiter that is gone.
    void notify()
    {
        if (std::exchange(m_news, true))
            return;
        emit happened();
    }
    void restartTimeout()
    {
        if (!m_clock)
            return;
        m_clock->cancelTimer(m_timer);
        m_timer = m_clock->startTimer(m_timeoutSeconds, [this] { giveUp(); });
    }
    // The deadline only moves later, so the timer wakes at the earliest moment it can be due
    // and looks again.
    void watchDeadline()
    {
        const double left = m_deadline.secondsLeft();
        if (left < deadlineSlackSeconds) {
            giveUp();
            return;
        }
        m_deadlineTimer = m_clock->startTimer(left, [this] { watchDeadline(); });
    }
    void stopTimers()
    {
        if (!m_clock)
            return;
        m_clock->cancelTimer(m_timer);
        m_clock->cancelTimer(m_deadlineTimer);
        m_clock = nullptr;
    }
    void giveUp()
    {
        m_timedOut = true;
        if (m_socket)
            m_socket->abort();
        notify();
    }

    QPointer<QSslSocket> m_socket;
    Clock* m_clock; // none once the timers are given up
    double m_timeoutSeconds;
    const ExchangeDeadline& m_deadline;
    quint64 m_timer = 0;
    quint64 m_deadlineTimer = 0;
    bool m_timedOut = false;
    bool m_news = false;
};

QCoro::Task<> nextActivity(SocketActivity& activity)
{
    if (!activity.takeNews())
        co_await qCoro(&activity, &SocketActivity::happened);
    activity.takeNews();
}

HttpResponse closedResponse()
{
    HttpResponse response;
    response.socketError = QAbstractSocket::OperationError;
    response.errorText = Text::tr("the connection was closed");
    return response;
}

HttpResponse notSentInTime()
{
    HttpResponse response;
    response.timedOut = true;
    response.socketError = QAbstractSocket::SocketTimeoutError;
    response.errorText = Text::tr("no connection to the server was free before the deadline");
    return response;
}

HttpResponse failureOf(const QSslSocket& socket, const SocketActivity& activity)
{
    HttpResponse response;
    response.timedOut = activity.timedOut();
    if (socket.error() == QAbstractSocket::UnknownSocketError) {
        // Closed without an error: the server went away in the middle of the answer.
        response.socketError = QAbstractSocket::RemoteHostClosedError;
        response.errorText = Text::tr("the server closed the connection");
    } else {
        response.socketError = socket.error();
        response.errorText = socket.errorString();
    }
    return response;
}

HttpResponse failedAnswer(HttpResponseParser::State state, qint64 maxBytes)
{
    HttpResponse response;
    response.errorText = state == HttpResponseParser::State::tooLarge
                             ? Text::tr("the server's answer is longer than %1 bytes").arg(maxBytes)
                             : Text::tr("the server's answer is not HTTP");
    return response;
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
    if (!isToken(request.method) || !request.url.isValid())
        return false;
    return std::all_of(request.headers.begin(), request.headers.end(), [](const auto& header) {
        return isToken(header.first) && !header.second.contains('\r') && !header.second.contains('\n') &&
               !header.second.contains('\0');
    });
}

HttpResponse refusedRequest()
{
    HttpResponse response;
    response.socketError = QAbstractSocket::OperationError;
    response.errorText =
        Text::tr("the request has a method or a header that would break its lines, and is not sent");
    return response;
}

bool brokeMidStream(const QSslSocket& socket)
{
    return socket.error() != QAbstractSocket::UnknownSocketError &&
           socket.error() != QAbstractSocket::RemoteHostClosedError;
}

QByteArray requestHead(const HttpRequest& request)
{
    QByteArray target = request.url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (request.url.hasQuery())
        target += '?' + request.url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray head = request.method + ' ' + target + " HTTP/1.1\r\nHost: " +
                      request.url.adjusted(QUrl::RemoveUserInfo).authority(QUrl::FullyEncoded).toLatin1() +
                      "\r\n";
    for (const auto& [name, value] : request.headers)
        head += name + ": " + value + "\r\n";
    if (!request.body.isEmpty() || request.method == "PUT" || request.method == "POST")
        head += "Content-Length: " + QByteArray::number(request.body.size()) + "\r\n";
    return head + "\r\n";
}

} // namespace

QByteArray HttpResponse::header(QByteArrayView name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

HttpClient::HttpClient(QSslConfiguration tls, Clock& clock, double inactivityTimeoutSeconds)
    : m_tls(std::move(tls)), m_clock(clock), m_inactivityTimeoutSeconds(inactivityTimeoutSeconds)
{
    m_tls.setAllowedNextProtocols({QByteArray(QSslConfiguration::NextProtocolHttp1_1)});
    m_tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
}

// An exchange waiting for a turn: its deadline's timer or a turn coming free decides, once.
struct HttpClient::Turn {
    Completion decided;
    std::optional<TurnOutcome> outcome;
    quint64 timer = 0;
};

// Counts an exchange from its start to its end, whichever way it ends.
struct HttpClient::ExchangeUnderWay {
    explicit ExchangeUnderWay(Self client) : client(std::move(client)) { ++this->client->m_exchangesUnderWay; }
    ~ExchangeUnderWay()
    {
        if (client)
            --client->m_exchangesUnderWay;
    }
    ExchangeUnderWay(const ExchangeUnderWay&) = delete;
    ExchangeUnderWay& operator=(const ExchangeUnderWay&) = delete;

    Self client;
};

HttpClient::~HttpClient()
{
    endWaitingTurns();
}

void HttpClient::close()
{
    m_closed = true;
    endWaitingTurns();
    // Their exchanges see the connection closed on a later turn of the event loop.
    for (QSslSocket* socket : findChildren<QSslSocket*>(Qt::FindDirectChildrenOnly))
        socket->abort();
}

void HttpClient::endWaitingTurns()
{
    for (auto& [origin, connections] : m_origins) {
        for (const std::shared_ptr<Turn>& turn : connections.waiting) {
            m_clock.cancelTimer(turn->timer);
            turn->outcome = TurnOutcome::closed;
            // Queued, like the connections' ends: nothing resumes inside the caller.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [turn] { turn->decided.complete(); }, Qt::QueuedConnection);
        }
        connections.waiting.clear();
    }
}

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request)
{
    return exchange(this, std::move(request));
}

QCoro::Task<HttpResponse> HttpClient::exchange(Self self, HttpRequest request)
{
    if (!canBeSent(request))
        co_return refusedRequest();
    if (self->m_closed)
        co_return closedResponse();
    const ExchangeUnderWay underWay(self);
    ExchangeDeadline deadline(self->m_clock, request.body.size());
    const QString origin = originOf(request.url);
    switch (co_await waitForTurn(self, origin, deadline.secondsLeft())) {
    case TurnOutcome::granted:
        break;
    case TurnOutcome::expired:
        co_return notSentInTime();
    case TurnOutcome::closed:
        co_return closedResponse();
    }
    HttpResponse response = co_await exchangeInTurn(self, request, deadline);
    if (self)
        self->endTurn(origin);
    co_return response;
}

QCoro::Task<HttpResponse> HttpClient::exchangeInTurn(Self self, const HttpRequest& request,
                                                     ExchangeDeadline& deadline)
{
    for (int attempt = 0;; ++attempt) {
        if (!self || self->m_closed)
            co_return closedResponse();
        bool reused = false;
        const QPointer<QSslSocket> socket = self->connection(request.url, reused);
        bool anyAnswer = false;
        HttpResponse response = co_await exchangeOn(self, socket, request, deadline, anyAnswer);
        // The server may close a kept connection just as a request goes out on it; nothing was
        // answered then, and the request goes again on a new connection.
        if (!reused || anyAnswer || response.timedOut || attempt > 0)
            co_return response;
    }
}

QCoro::Task<HttpClient::TurnOutcome> HttpClient::waitForTurn(Self self, QString origin, double seconds)
{
    Origin& connections = self->m_origins[origin];
    if (connections.waiting.empty() && connections.exchanges < connectionsPerOrigin) {
        ++connections.exchanges;
        co_return TurnOutcome::granted;
    }
    const auto turn = std::make_shared<Turn>();
    connections.waiting.push_back(turn);
    turn->timer = self->m_clock.startTimer(seconds, [self, origin, turn] {
        turn->outcome = TurnOutcome::expired;
        if (self)
            std::erase(self->m_origins[origin].waiting, turn);
        turn->decided.complete();
    });
    co_await turn->decided.wait();
    co_return *turn->outcome;
}

void HttpClient::endTurn(const QString& origin)
{
    Origin& connections = m_origins[origin];
    --connections.exchanges;
    if (connections.waiting.empty())
        return;
    const std::shared_ptr<Turn> next = connections.waiting.front();
    connections.waiting.pop_front();
    ++connections.exchanges;
    m_clock.cancelTimer(next->timer);
    next->outcome = TurnOutcome::granted;
    next->decided.complete();
}

QCoro::Task<HttpResponse> HttpClient::exchangeOn(Self self, QPointer<QSslSocket> socket,
                                                 const HttpRequest& request, ExchangeDeadline& deadline,
                                                 bool& anyAnswer)
{
    SocketActivity activity(socket, self->m_clock, self->m_inactivityTimeoutSeconds, deadline);
    const auto ready = [&socket, &request] {
        return isHttps(request.url) ? socket->isEncrypted()
                                    : socket->state() == QAbstractSocket::ConnectedState;
    };
    while (socket && !ready()) {
        if (socket->state() == QAbstractSocket::UnconnectedState) {
            socket->deleteLater();
            co_return failureOf(*socket, activity);
        }
        co_await nextActivity(activity);
    }
    if (!socket || !self)
        co_return closedResponse();
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket->write(requestHead(request) + request.body);

    HttpResponse response;
    HttpResponseParser parser([&response](QByteArrayView bytes) { response.body.append(bytes); },
                              request.maxResponseBytes);
    auto state = HttpResponseParser::State::incomplete;
    while (socket) {
        const QByteArray bytes = socket->readAll();
        if (!bytes.isEmpty()) {
            anyAnswer = true;
            deadline.moved(bytes.size());
            state = parser.feed(bytes);
        }
        if (state != HttpResponseParser::State::incomplete)
            break;
        // A TLS record that fails to decrypt leaves the connection open: what came before it
        // may be all of a body read to the end of the connection, or not.
        if (brokeMidStream(*socket))
            break;
        if (socket->state() == QAbstractSocket::UnconnectedState) {
            state = parser.finish();
            break;
        }
        co_await nextActivity(activity);
    }
    if (!socket || !self)
        co_return closedResponse();
    if (state != HttpResponseParser::State::complete) {
        HttpResponse failed = state == HttpResponseParser::State::incomplete
                                  ? failureOf(*socket, activity)
                                  : failedAnswer(state, request.maxResponseBytes);
        socket->abort();
        socket->deleteLater();
        co_return failed;
    }

    response.status = parser.status();
    response.reason = parser.reason();
    response.headers = parser.headers();
    // An answer that came before the whole request was out (a refusal) leaves the rest of the
    // request on the connection.
    if (parser.keepsConnection() && queuedBytes(*socket) == 0 &&
        socket->state() == QAbstractSocket::ConnectedState) {
        self->keep(socket, originOf(request.url));
    } else {
        socket->abort();
        socket->deleteLater();
    }
    co_return response;
}

QSslSocket* HttpClient::connection(const QUrl& url, bool& reused)
{
    std::vector<QPointer<QSslSocket>>& idle = m_origins[originOf(url)].idle;
    while (!idle.empty()) {
        const QPointer<QSslSocket> socket = idle.back();
        idle.pop_back();
        // A connection the server closed, or that holds bytes nobody asked for, is spent.
        if (socket && socket->state() == QAbstractSocket::ConnectedState && socket->bytesAvailable() == 0) {
            socket->disconnect(this);
            reused = true;
            return socket;
        }
        if (socket) {
            socket->abort();
            socket->deleteLater();
        }
    }
    reused = false;
    auto* socket = new QSslSocket(this);
    if (isHttps(url)) {
        socket->setSslConfiguration(m_tls);
        socket->connectToHostEncrypted(url.host(), portOf(url));
    } else {
        socket->connectToHost(url.host(), portOf(url));
    }
    return socket;
}

void HttpClient::keep(QSslSocket* socket, const QString& origin)
{
    std::vector<QPointer<QSslSocket>>& idle = m_origins[origin].idle;
    std::erase_if(idle, [](const QPointer<QSslSocket>& kept) { return !kept; });
    idle.emplace_back(socket);
    // Bytes nobody asked for are no answer to the next request, and would pile up unread.
    connect(socket, &QIODevice::readyRead, this, [this, socket] {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    });
}

} // namespace vellomar::platform

#include "HttpClient.moc"
