#pragma once

#include "platform/Clock.h"
#include "platform/linux/cloud/HttpResponseParser.h"

#include <QAbstractSocket>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <vector>

class QIODevice;
class QSslSocket;

namespace vellomar::platform {

struct HttpRequest {
    QByteArray method;
    QUrl url; // http or https; no user info
    HttpResponseParser::Headers headers;
    QByteArray body;
    // Streamed from its current position to its end instead of `body`, so a large file is
    // never held in memory.
    QIODevice* bodyDevice = nullptr;
};

struct HttpResponse {
    int status = 0; // 0: no complete answer arrived
    QByteArray reason;
    HttpResponseParser::Headers headers;
    QByteArray body; // empty when a sink took it
    // Why no answer arrived.
    QAbstractSocket::SocketError socketError = QAbstractSocket::UnknownSocketError;
    QString errorText;
    bool timedOut = false;

    bool answered() const { return status != 0; }
    QByteArray header(QByteArrayView name) const;
};

// HTTP/1.1 over TLS (or plain TCP) with the connections kept for the next request. Unlike
// QNetworkAccessManager it turns Nagle's algorithm off: a request body handed to the kernel in
// several writes would otherwise keep its last short segment back until the server's delayed
// acknowledgement (40 ms on Linux), longer than the whole upload of a photo takes on a LAN.
// Main thread only.
class HttpClient final : public QObject {
    Q_OBJECT
public:
    // `tls` decides which servers are trusted; the server's name is always verified.
    HttpClient(QSslConfiguration tls, Clock& clock, double inactivityTimeoutSeconds);
    ~HttpClient() override;

    // Sends `request` and waits for the whole answer, writing its body to `sink` when given.
    // Gives up when no byte has moved for the inactivity timeout.
    QCoro::Task<HttpResponse> send(HttpRequest request, QIODevice* sink = nullptr);

private:
    using Self = QPointer<HttpClient>;
    struct Attempt;

    static QCoro::Task<HttpResponse> exchange(Self self, HttpRequest request, QIODevice* sink);
    static QCoro::Task<HttpResponse> exchangeOn(Self self, QPointer<QSslSocket> socket,
                                                const HttpRequest& request, QIODevice* sink, bool& anyAnswer);

    // A kept connection to the server of `url`, or a new one that is connecting.
    QSslSocket* connection(const QUrl& url, bool& reused);
    void keep(QSslSocket* socket, const QUrl& url);

    QSslConfiguration m_tls;
    Clock& m_clock;
    double m_inactivityTimeoutSeconds;
    // Idle connections, each with the origin it leads to. Children of this client.
    std::vector<std::pair<QString, QPointer<QSslSocket>>> m_idle;
};

} // namespace vellomar::platform
