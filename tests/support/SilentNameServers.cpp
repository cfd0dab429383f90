#include "support/SilentNameServers.h"

#include "support/IsolatedTestRun.h"

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUdpSocket>
#include <gtest/gtest.h>

#include <future>
#include <vector>

namespace vellomar::test {

namespace {

const char* const addresses[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};
constexpr quint16 dnsPort = 53;

// Counts the queries on a TCP connection, each behind its two-byte length, and drops them.
void dropTcpQueries(QTcpSocket* socket, std::atomic<int>& queries, QByteArray& input)
{
    input += socket->readAll();
    while (input.size() >= 2) {
        const qsizetype length = (quint8(input[0]) << 8) | quint8(input[1]);
        if (input.size() < 2 + length)
            return;
        input.remove(0, 2 + length);
        ++queries;
    }
}

} // namespace

// The servers' sockets live on a thread of their own, so that they take queries while the test
// blocks in a lookup.
class SilentNameServers::Thread final : public QThread {
public:
    explicit Thread(std::shared_ptr<std::atomic<int>> queries) : m_queries(std::move(queries)) {}
    ~Thread() override
    {
        quit();
        wait();
    }

    bool listen()
    {
        start();
        return m_listening.get_future().get();
    }

protected:
    void run() override
    {
        std::vector<std::unique_ptr<QObject>> servers;
        bool listening = true;
        for (const char* address : addresses) {
            auto udp = std::make_unique<QUdpSocket>();
            listening = udp->bind(QHostAddress(QString::fromLatin1(address)), dnsPort) && listening;
            QObject::connect(udp.get(), &QUdpSocket::readyRead, udp.get(), [udp = udp.get(), this] {
                while (udp->hasPendingDatagrams()) {
                    udp->receiveDatagram();
                    ++*m_queries;
                }
            });
            auto tcp = std::make_unique<QTcpServer>();
            listening = tcp->listen(QHostAddress(QString::fromLatin1(address)), dnsPort) && listening;
            QObject::connect(tcp.get(), &QTcpServer::newConnection, tcp.get(), [tcp = tcp.get(), this] {
                while (QTcpSocket* socket = tcp->nextPendingConnection()) {
                    QObject::connect(socket, &QIODevice::readyRead, socket,
                                     [socket, queries = m_queries, input = QByteArray()]() mutable {
                                         dropTcpQueries(socket, *queries, input);
                                     });
                }
            });
            servers.push_back(std::move(udp));
            servers.push_back(std::move(tcp));
        }
        m_listening.set_value(listening);
        exec();
    }

private:
    std::shared_ptr<std::atomic<int>> m_queries;
    std::promise<bool> m_listening;
};

QByteArray SilentNameServers::resolvConf()
{
    QByteArray text;
    for (const char* address : addresses)
        text += QByteArray("nameserver ") + address + '\n';
    // The longest wait the resolver allows: 30 s a try, 5 tries, every server each time.
    return text + "options timeout:30 attempts:5\n";
}

QHostAddress SilentNameServers::firstServer()
{
    return QHostAddress(QString::fromLatin1(addresses[0]));
}

bool SilentNameServers::runsHere(QString& unavailable, IsolatedTestRun::Setup more)
{
    if (IsolatedTestRun::inChild())
        return true;
    unavailable = IsolatedTestRun::unavailableReason(true);
    if (unavailable.isEmpty()) {
        more.files.insert_or_assign(QStringLiteral("/etc/resolv.conf"), resolvConf());
        more.ownNetwork = true;
        EXPECT_TRUE(IsolatedTestRun::runCurrentTest(more));
    }
    return false;
}

SilentNameServers::SilentNameServers()
    : m_queries(std::make_shared<std::atomic<int>>(0)), m_thread(std::make_unique<Thread>(m_queries))
{
    m_isRunning = m_thread->listen();
}

SilentNameServers::~SilentNameServers() = default;

} // namespace vellomar::test
