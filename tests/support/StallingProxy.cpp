#include "support/StallingProxy.h"

#include "support/LoopbackServerThread.h"
#include "support/ReceivedRequest.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <mutex>
#include <optional>
#include <vector>

namespace vellomar::test {

// Held through a shared pointer by the proxy, by the server's factory and handler, and by each
// Client, so it lives as long as any of them does.
struct StallingProxy::State {
    explicit State(quint16 port) : backendPort(port) {}

    // Set once at construction, so it is read without the mutex.
    const quint16 backendPort;
    // Mutable so that the const accessors can lock it.
    mutable std::mutex mutex;
    // Empty means tunnel. It is read only when a CONNECT head is parsed, so a change reaches later
    // CONNECTs only.
    std::optional<std::chrono::milliseconds> stallInterval;
    QByteArray connectAnswerHeaders;
    QStringList connectTargets;
    int plainRequests = 0;
    // Fed from the proxy's thread and read by connections() without the mutex.
    ConnectionCounter connections;
    // On the proxy's thread only, which makes them before it listens.
    QTcpServer* server = nullptr;
    // A QPointer turns null once its Client goes with its socket, which is why recover prunes the
    // list before using it.
    std::vector<QPointer<Client>> clients;

    // Records a CONNECT to `target`; answers the interval to trickle its header lines at when
    // CONNECTs stall.
    std::optional<std::chrono::milliseconds> takeConnect(const QString& target)
    {
        // One lock, so recording the target and reading the interval happen as a single step
        // against stallConnects and recover.
        const std::lock_guard lock(mutex);
        connectTargets << target;
        return stallInterval;
    }

    void countPlainRequest()
    {
        const std::lock_guard lock(mutex);
        ++plainRequests;
    }
};

// One client's connection, on the proxy's thread: the head of its request, then a tunnel to the
// backend, or header lines trickled without an end. A child of its socket.
class StallingProxy::Client final : public QObject {
public:
    // Parented to its socket, so the deleteLater on disconnect also takes this Client, its backend
    // socket and its timer.
    Client(QTcpSocket* socket, std::shared_ptr<State> state)
        : QObject(socket), m_socket(socket), m_state(std::move(state))
    {
        // Turns off write coalescing, so each small trickled line is sent on its own.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(socket, &QIODevice::readyRead, this, &Client::read);
        // On a client hang-up the ticks stop and the backend side is closed as well.
        connect(socket, &QAbstractSocket::disconnected, this, [this] {
            m_trickle.stop();
            if (m_backend)
                m_backend->disconnectFromHost();
            m_socket->deleteLater();
        });
        // Never sooner than asked, as a coarse timer may be.
        m_trickle.setTimerType(Qt::PreciseTimer);
        connect(&m_trickle, &QTimer::timeout, this, &Client::trickleLine);
        // Bytes that came before the readyRead connection would otherwise wait for the next
        // signal.
        read();
    }

    void closeIfTrickling()
    {
        // Tunnelled connections are left open; only those that are trickling are closed.
        if (!m_trickle.isActive())
            return;
        m_trickle.stop();
        m_socket->disconnectFromHost();
    }

private:
    void read()
    {
        // A head can come in pieces; take consumes a complete head from this buffer and leaves the
        // rest.
        m_input += m_socket->readAll();
        // Once a backend socket exists, everything is relayed. Before it connects, forward keeps
        // the bytes here.
        if (m_backend) {
            forward();
            return;
        }
        // A connection that answers nothing more drops whatever else comes.
        if (m_trickle.isActive() || m_refused) {
            m_input.clear();
            return;
        }
        bool malformed = false;
        const std::optional<ReceivedRequest> request = ReceivedRequest::take(m_input, malformed);
        // When take yields neither a request nor malformed, the head is incomplete and the bytes
        // wait for more.
        if (malformed) {
            refuse("400 Bad Request");
        } else if (request && request->method != "CONNECT") {
            m_state->countPlainRequest();
            refuse("502 Bad Gateway");
        } else if (request) {
            // For a CONNECT the path is the authority, such as "dav.vellomar.test:443", and that
            // is what gets recorded.
            const std::optional<std::chrono::milliseconds> stall = m_state->takeConnect(request->path);
            if (stall)
                startTrickle(*stall);
            else
                tunnel();
        }
    }

    void refuse(const QByteArray& status)
    {
        // Set first, so that read drops anything later and a backend error cannot write a second
        // answer.
        m_refused = true;
        m_socket->write("HTTP/1.1 " + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        m_socket->disconnectFromHost();
    }

    void startTrickle(std::chrono::milliseconds interval)
    {
        // A status line with no blank line after it, so the client's head never ends.
        m_socket->write("HTTP/1.1 200 Connection established\r\n");
        // Repeats every interval. At 10 ms, about 29 lines arrive in 300 ms.
        m_trickle.start(interval);
    }

    // The lines are numbered from 1: "X-Waiting: 1", "X-Waiting: 2", and so on.
    void trickleLine() { m_socket->write("X-Waiting: " + QByteArray::number(++m_linesTrickled) + "\r\n"); }

    void tunnel()
    {
        // A child of this Client, so it is destroyed with it.
        m_backend = new QTcpSocket(this);
        // The 200 goes out only once the backend is reached. With no headers set, the client gets
        // just the status line and "\r\n".
        connect(m_backend, &QAbstractSocket::connected, this, [this] {
            m_backend->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            QByteArray headers;
            {
                const std::lock_guard lock(m_state->mutex);
                headers = m_state->connectAnswerHeaders;
            }
            m_socket->write("HTTP/1.1 200 Connection established\r\n" + headers + "\r\n");
            forward();
        });
        connect(m_backend, &QIODevice::readyRead, this, [this] { m_socket->write(m_backend->readAll()); });
        connect(m_backend, &QAbstractSocket::disconnected, this, [this] { m_socket->disconnectFromHost(); });
        // A backend that could not be reached leaves the client with a 502 instead of a 200.
        connect(m_backend, &QAbstractSocket::errorOccurred, this, [this] {
            if (m_backend->state() == QAbstractSocket::UnconnectedState && !m_refused)
                refuse("502 Bad Gateway");
        });
        m_backend->connectToHost(QHostAddress::LocalHost, m_state->backendPort);
    }

    // What the client sent after the head goes on to the backend once it is reached.
    void forward()
    {
        // Until the connection is made, the input is kept; the connected handler calls this again.
        if (m_backend->state() != QAbstractSocket::ConnectedState)
            return;
        m_backend->write(m_input);
        m_input.clear();
    }

    QTcpSocket* m_socket;
    std::shared_ptr<State> m_state;
    QByteArray m_input;
    QTcpSocket* m_backend = nullptr;
    QTimer m_trickle;
    int m_linesTrickled = 0;
    bool m_refused = false;
};

StallingProxy::StallingProxy(quint16 backendPort) : m_state(std::make_shared<State>(backendPort))
{
    // The factory makes the server and records it in State so that recover can post work to it.
    m_thread = std::make_unique<LoopbackServerThread>([state = m_state] {
        auto server = std::make_unique<QTcpServer>();
        state->server = server.get();
        QObject::connect(server.get(), &QTcpServer::newConnection, server.get(),
                         [server = server.get(), state] {
                             // One signal may stand for several pending sockets, so all of them
                             // are taken.
                             while (QTcpSocket* socket = server->nextPendingConnection()) {
                                 state->connections.count(socket);
                                 state->clients.emplace_back(new Client(socket, state));
                             }
                         });
        return server;
    });
    // The port listen answers is kept; 0 makes isRunning false.
    m_port = m_thread->listen();
}

StallingProxy::~StallingProxy() = default;

QString StallingProxy::url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

QStringList StallingProxy::connectTargets() const
{
    // Copied under the lock, because the proxy's thread appends targets.
    const std::lock_guard lock(m_state->mutex);
    return m_state->connectTargets;
}

int StallingProxy::plainRequestCount() const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->plainRequests;
}

StallingProxy::Connections StallingProxy::connections() const
{
    return m_state->connections.counts();
}

void StallingProxy::stallConnects(std::chrono::milliseconds interval)
{
    const std::lock_guard lock(m_state->mutex);
    // Connections that are already tunnelled are unaffected.
    m_state->stallInterval = interval;
}

void StallingProxy::answerConnectsWithHeaders(const QByteArray& lines)
{
    const std::lock_guard lock(m_state->mutex);
    m_state->connectAnswerHeaders = lines;
}

void StallingProxy::recover()
{
    {
        const std::lock_guard lock(m_state->mutex);
        // Cleared first, so a CONNECT that arrives after this call is tunnelled.
        m_state->stallInterval.reset();
    }
    // On the proxy's thread, and done when this returns.
    QMetaObject::invokeMethod(
        m_state->server,
        [state = m_state] {
            std::erase_if(state->clients, [](const QPointer<Client>& client) { return !client; });
            for (Client* client : state->clients)
                client->closeIfTrickling();
        },
        Qt::BlockingQueuedConnection);
}

} // namespace vellomar::test
