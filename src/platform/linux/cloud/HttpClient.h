#pragma once

#include "platform/Clock.h"
#include "platform/linux/cloud/HttpResponseParser.h"

#include <QAbstractSocket>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <deque>
#include <map>
#include <memory>
#include <vector>

class QSslSocket;

namespace vellomar::platform {

class ExchangeDeadline;

struct HttpRequest {
    QByteArray method;
    QUrl url; // http or https; no user info
    HttpResponseParser::Headers headers;
    QByteArray body;
    // A longer body in the answer is refused as it arrives, and the request fails.
    qint64 maxResponseBytes = 1024 * 1024;
};

struct HttpResponse {
    int status = 0; // 0: no complete answer arrived
    QByteArray reason;
    HttpResponseParser::Headers headers;
    QByteArray body;
    // Why no answer arrived.
    QAbstractSocket::SocketError socketError = QAbstractSocket::UnknownSocketError;
    QString errorText;
    bool timedOut = false;

    bool answered() const { return status != 0; }
    QByteArray header(QByteArrayView name) const;
};

// HTTP/1.1 over TLS (or plain TCP) with the connections kept for the next request. Each request
// goes to the kernel in one write, with Nagle's algorithm off. QNetworkAccessManager does
// neither: it hands a photo to the kernel in several writes, and the last short segment then
// waits for the server's delayed acknowledgement (40 ms on Linux), longer than the whole upload
// takes on a LAN. No exchange trusts the server to finish: each has an overall deadline, and
// only a few connections to one origin are open at once, so whatever a server does, the
// process keeps its descriptors. Main thread only.
class HttpClient final : public QObject {
    Q_OBJECT
public:
    // An exchange ends at its deadline however slowly the server answers: this allowance from
    // the moment it is sent, plus the time its bytes (the request body, and the answer so far)
    // take at the lowest rate still worth waiting for, so a large healthy transfer is not cut.
    static constexpr double deadlineAllowanceSeconds = 60;
    static constexpr double lowestBytesPerSecond = 16 * 1024;
    // Connections to one origin, those running an exchange and those kept idle together; the
    // exchanges beyond wait their turn in the order they were sent.
    static constexpr int connectionsPerOrigin = 4;

    // `tls` decides which servers are trusted; the server's certificate and name are always
    // verified, and no redirect is followed.
    HttpClient(QSslConfiguration tls, Clock& clock, double inactivityTimeoutSeconds);
    ~HttpClient() override;

    // Sends `request` and waits for the whole answer. Gives up when no byte has moved for the
    // inactivity timeout, and at the deadline, which counts the wait for a connection too; both
    // answer `timedOut`. A request with a line break in its method or a header is not sent.
    QCoro::Task<HttpResponse> send(HttpRequest request);

    // For quitting: ends every exchange under way as closed, on later turns of the event loop,
    // and sends nothing more.
    void close();
    bool hasExchangesUnderWay() const { return m_exchangesUnderWay > 0; }

private:
    using Self = QPointer<HttpClient>;
    // An exchange waiting for its turn on an origin's connections.
    struct Turn;
    struct ExchangeUnderWay;
    enum class TurnOutcome { granted, expired, closed };
    struct Origin {
        int exchanges = 0; // those holding a turn
        std::vector<QPointer<QSslSocket>> idle;
        std::deque<std::shared_ptr<Turn>> waiting;
    };

    static QCoro::Task<HttpResponse> exchange(Self self, HttpRequest request);
    static QCoro::Task<HttpResponse> exchangeInTurn(Self self, const HttpRequest& request,
                                                    ExchangeDeadline& deadline);
    static QCoro::Task<HttpResponse> exchangeOn(Self self, QPointer<QSslSocket> socket,
                                                const HttpRequest& request, ExchangeDeadline& deadline,
                                                bool& anyAnswer);

    // A turn to run an exchange to `origin`, at once while fewer than connectionsPerOrigin
    // run and none waits, else in order; expired when `seconds` pass first.
    static QCoro::Task<TurnOutcome> waitForTurn(Self self, QString origin, double seconds);
    void endTurn(const QString& origin);
    // Each waiting exchange resumes as closed on a later turn of the event loop.
    void endWaitingTurns();

    // A kept connection to the server of `url`, or a new one that is connecting. Opens one
    // only when none is kept, so an origin never has more connections than turns.
    QSslSocket* connection(const QUrl& url, bool& reused);
    void keep(QSslSocket* socket, const QString& origin);

    QSslConfiguration m_tls;
    Clock& m_clock;
    double m_inactivityTimeoutSeconds;
    // By origin; the connections are children of this client.
    std::map<QString, Origin> m_origins;
    int m_exchangesUnderWay = 0;
    bool m_closed = false;
};

} // namespace vellomar::platform
