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

class QSslSocket;

namespace vellomar::platform {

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
// takes on a LAN. Main thread only.
class HttpClient final : public QObject {
    Q_OBJECT
public:
    // `tls` decides which servers are trusted; the server's certificate and name are always
    // verified, and no redirect is followed.
    HttpClient(QSslConfiguration tls, Clock& clock, double inactivityTimeoutSeconds);
    ~HttpClient() override;

    // Sends `request` and waits for the whole answer. Gives up when no byte has moved for the
    // inactivity timeout. A request with a line break in its method or a header is not sent.
    QCoro::Task<HttpResponse> send(HttpRequest request);

private:
    using Self = QPointer<HttpClient>;

    static QCoro::Task<HttpResponse> exchange(Self self, HttpRequest request);
    static QCoro::Task<HttpResponse> exchangeOn(Self self, QPointer<QSslSocket> socket,
                                                const HttpRequest& request, bool& anyAnswer);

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
