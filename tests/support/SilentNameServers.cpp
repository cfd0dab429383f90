/*
 * Runs three DNS servers on a ServingThread that read every query over UDP and TCP, count it in
 * one shared atomic, and never answer. The counter is shared by this object and the serving
 * thread. The static helpers build the configuration the isolated child runs under.
 */
#include "support/SilentNameServers.h"

#include "support/IsolatedTestRun.h"
#include "support/ServingThread.h"

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

namespace vellomar::test {

namespace {

const char* const addresses[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};
constexpr quint16 dnsPort = 53;

// Counts the queries on a TCP connection, each behind its two-byte length, and drops them.
void dropTcpQueries(QTcpSocket* socket, std::atomic<int>& queries, QByteArray& input)
{
    input += socket->readAll();
    while (input.size() >= 2) {
        // The two-byte length is big-endian: 0x00 0x1d frames a 29-byte query.
        const qsizetype length = (quint8(input[0]) << 8) | quint8(input[1]);
        if (input.size() < 2 + length)
            return;
        // Only whole frames are dropped and counted; a partial one waits for more bytes.
        input.remove(0, 2 + length);
        ++queries;
    }
}

// The three servers, on the thread that serves them, so that they take queries while the test
// blocks in a lookup.
bool takeAndDropQueries(QObject& owner, const std::shared_ptr<std::atomic<int>>& queries)
{
    bool listening = true;
    for (const char* address : addresses) {
        auto* udp = new QUdpSocket(&owner);
        // The call comes before `&& listening`, so every socket is still tried after one fails,
        // and the result is true only if all six succeed.
        listening = udp->bind(QHostAddress(QString::fromLatin1(address)), dnsPort) && listening;
        QObject::connect(udp, &QUdpSocket::readyRead, udp, [udp, queries] {
            while (udp->hasPendingDatagrams()) {
                // Read only to be discarded and counted.
                udp->receiveDatagram();
                ++*queries;
            }
        });
        auto* tcp = new QTcpServer(&owner);
        listening = tcp->listen(QHostAddress(QString::fromLatin1(address)), dnsPort) && listening;
        QObject::connect(tcp, &QTcpServer::newConnection, tcp, [tcp, queries] {
            while (QTcpSocket* socket = tcp->nextPendingConnection()) {
                // Each connection keeps its own partial-frame buffer.
                QObject::connect(socket, &QIODevice::readyRead, socket,
                                 [socket, queries, input = QByteArray()]() mutable {
                                     dropTcpQueries(socket, *queries, input);
                                 });
            }
        });
    }
    return listening;
}

} // namespace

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

// Overrides any resolv.conf in `more` and forces a network of the child's own, keeping the
// caller's other files and time limit.
bool SilentNameServers::runsHere(QString& unavailable, IsolatedTestRun::Setup more)
{
    more.files.insert_or_assign(QStringLiteral("/etc/resolv.conf"), resolvConf());
    more.ownNetwork = true;
    return IsolatedTestRun::runsHere(unavailable, more);
}

bool SilentNameServers::runsHereBriefly(QString& unavailable, const QByteArray& hosts)
{
    const QByteArray resolvConf =
        QByteArray("nameserver ") + addresses[0] + "\noptions timeout:1 attempts:1\n";
    // No time limit is given, so the child runs with whatever Setup holds by default.
    return IsolatedTestRun::runsHere(
        unavailable,
        {.files = {{"/etc/resolv.conf", resolvConf}, {"/etc/hosts", hosts}}, .ownNetwork = true});
}

// The counter is shared with the serving thread's callback. It is declared before the thread, so
// it outlives the thread's stop and join in destruction.
SilentNameServers::SilentNameServers()
    : m_queries(std::make_shared<std::atomic<int>>(0)),
      m_thread(std::make_unique<ServingThread>(
          [queries = m_queries](QObject& owner) { return takeAndDropQueries(owner, queries); }))
{
    // Blocks until all six sockets have been set up on the thread.
    m_isRunning = m_thread->listen();
}

SilentNameServers::~SilentNameServers() = default;

} // namespace vellomar::test
