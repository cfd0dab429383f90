#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <optional>
#include <utility>

namespace vellomar::platform {

using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;

// Which connections to its server an exchange may take. Reading a small record (the phone's
// disarm request, the browser list) has connections of its own, so it never waits behind
// uploads that a slow server holds up.
enum class HttpLane { transfer, smallRead };

struct HttpRequest {
    QByteArray method;
    QUrl url; // http or https; no user info
    HttpHeaders headers;
    QByteArray body;
    // A longer body in the answer is refused as it arrives, and the request fails.
    qint64 maxResponseBytes = 1024 * 1024;
    HttpLane lane = HttpLane::transfer;
    // When set, the exchange ends this long after it is sent, whatever the server does meanwhile;
    // its wait for a connection free to its server counts too.
    std::optional<double> endAfterSeconds = std::nullopt;
};

// Why an exchange brought no answer.
enum class HttpFailure {
    none,
    notSent,        // the request would break its lines
    unreachable,    // no connection could be made
    connectionLost, // the connection broke, or the answer was cut short
    timedOut,       // ended by us: no progress, past its deadline, or no connection free in time
    tooLarge,       // the answer is longer than the caller allows
    notHttp,        // the server's answer is not HTTP
    untrusted,      // TLS failed: the certificate, its authority or its name
    closed,         // the client was closed
};

struct HttpResponse {
    int status = 0; // 0: no complete answer arrived
    QByteArray reason;
    HttpHeaders headers;
    QByteArray body;
    HttpFailure failure = HttpFailure::none;
    QString errorText;

    bool answered() const { return status != 0; }
    bool timedOut() const { return failure == HttpFailure::timedOut; }
    // The first header of that name, whatever its case.
    QByteArray header(QByteArrayView name) const;
};

// Sends HTTP requests and waits for their whole answers. No exchange trusts the server to
// finish: every one has an end. No redirect is followed. Main thread only.
class HttpClient {
public:
    virtual ~HttpClient() = default;

    virtual QCoro::Task<HttpResponse> send(HttpRequest request) = 0;
    // For quitting: ends every exchange under way as closed, on later turns of the event loop,
    // and sends nothing more.
    virtual void close() = 0;
    virtual bool hasExchangesUnderWay() const = 0;
};

} // namespace vellomar::platform
