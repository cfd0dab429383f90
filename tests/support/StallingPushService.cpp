/*
 * Runs a push service on a LoopbackServerThread whose Listener takes raw socket descriptors. The
 * first accepted connection stalls according to Stall: either left as a bare descriptor or read
 * and never answered. Later connections are wrapped in a QSslSocket that parses requests with
 * ReceivedRequest::take and answers each one. The connection and request counts are atomics shared
 * with the test thread. If the certificate authority is invalid, no thread starts and the port
 * stays 0.
 */
#include "support/StallingPushService.h"

#include "support/LoopbackServerThread.h"
#include "support/ReceivedRequest.h"

#include <QSslSocket>
#include <QTcpServer>

#include <vector>

#include <unistd.h>

namespace vellomar::test {

class StallingPushService::Listener final : public QTcpServer {
public:
    Listener(Stall stall, QSslConfiguration tls, std::shared_ptr<Counts> counts)
        : m_stall(stall), m_tls(std::move(tls)), m_counts(std::move(counts))
    {
    }
    ~Listener() override
    {
        // Held descriptors are closed only here, so their clients stay connected for as long as
        // the Listener lives.
        for (const qintptr descriptor : m_untouched)
            ::close(int(descriptor));
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        // The first connection is the one whose incremented count equals 1. Stalled connections
        // are counted as well.
        const bool isFirst = ++m_counts->connectionsAccepted == 1;
        if (isFirst && m_stall == Stall::atTcp) {
            // No socket object for it: one would read what arrives.
            m_untouched.push_back(descriptor);
            return;
        }
        if (isFirst) {
            // The hello is read and discarded, and nothing is written back; as a child of the
            // Listener, the socket stays open.
            auto* socket = new QTcpSocket(this);
            socket->setSocketDescriptor(descriptor);
            connect(socket, &QIODevice::readyRead, socket, [socket] { socket->readAll(); });
            return;
        }
        serve(descriptor);
    }

private:
    void serve(qintptr descriptor)
    {
        // A child of the Listener, deleted after a disconnect. Its readyRead carries decrypted
        // bytes.
        auto* socket = new QSslSocket(this);
        socket->setSocketDescriptor(descriptor);
        socket->setSslConfiguration(m_tls);
        connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QIODevice::readyRead, socket,
                [socket, counts = m_counts, input = QByteArray()]() mutable {
                    input += socket->readAll();
                    bool malformed = false;
                    while (const std::optional<ReceivedRequest> request =
                               ReceivedRequest::take(input, malformed)) {
                        // Counted before it goes, so that a client holding the answer sees it counted.
                        ++counts->requestsAnswered;
                        // POST gets 201; any other method gets 405 with an Allow header.
                        socket->write(request->method == "POST"
                                          ? "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n"
                                          : "HTTP/1.1 405 Method Not Allowed\r\nAllow: POST\r\n"
                                            "Content-Length: 0\r\n\r\n");
                    }
                    // A malformed head ends the connection after a 400.
                    if (malformed) {
                        socket->write(
                            "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
                        socket->disconnectFromHost();
                    }
                });
        // Called after the handlers are connected, so no data event is missed.
        socket->startServerEncryption();
    }

    Stall m_stall;
    QSslConfiguration m_tls;
    std::shared_ptr<Counts> m_counts;
    std::vector<qintptr> m_untouched;
};

StallingPushService::StallingPushService(Stall stall) : m_counts(std::make_shared<Counts>())
{
    // The port stays 0, so isRunning reports false.
    if (!m_authority.isValid())
        return;
    QSslConfiguration tls = m_authority.serverConfiguration();
    // Only HTTP/1.1 is offered, so a client that proposes h2 first negotiates HTTP/1.1.
    tls.setAllowedNextProtocols({QSslConfiguration::NextProtocolHttp1_1});
    m_thread = std::make_unique<LoopbackServerThread>(
        [stall, tls, counts = m_counts] { return std::make_unique<Listener>(stall, tls, counts); });
    m_port = m_thread->listen();
}

StallingPushService::~StallingPushService() = default;

QString StallingPushService::url(const QString& name) const
{
    return QStringLiteral("https://127.0.0.1:%1/push/%2").arg(m_port).arg(name);
}

int StallingPushService::connectionsAccepted() const
{
    return m_counts->connectionsAccepted;
}

int StallingPushService::requestsAnswered() const
{
    return m_counts->requestsAnswered;
}

} // namespace vellomar::test
