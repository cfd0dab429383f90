/*
 * Serves scripted DNS answers for tests on a ServingThread. UDP datagrams and length-framed TCP
 * queries both reach answerLater, which parses the single question with answer(), counts it by
 * name under State's mutex and sends the built response after the table's delay. State is shared
 * by this object and the serving thread. Only the query counts change, and queries() reads them
 * from the test's thread.
 */
#include "support/ScriptedNameServer.h"

#include "support/IsolatedTestRun.h"
#include "support/ServingThread.h"

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>
#include <QtEndian>

#include <functional>
#include <mutex>

#include <netdb.h>

namespace vellomar::test {

namespace {

const char serverAddress[] = "127.0.0.2";
constexpr quint16 dnsPort = 53;
constexpr quint16 typeA = 1;
constexpr quint16 typeAAAA = 28;
constexpr quint16 classIN = 1;
constexpr quint8 nameError = 3;
constexpr quint32 secondsToLive = 60;

// One parsed query: the lower-cased name asked for, the full response, and the wait before sending
// it; none means it is never sent.
struct Answer {
    QByteArray name;
    QByteArray message;
    std::optional<std::chrono::milliseconds> delay;
};

// Network byte order, high byte first: 0x01bb gives 0x01 then 0xbb.
void appendUint16(QByteArray& message, quint16 value)
{
    message.append(char(value >> 8)).append(char(value & 0xff));
}

// The answer to `query` from `table`, and the name it asks for; none when it is no query with one
// question.
std::optional<Answer> answer(const QByteArray& query, const ScriptedNameServer::Table& table)
{
    constexpr qsizetype headerSize = 12;
    // Byte 2's top bit is the QR flag, so responses are ignored; offset 4 holds the question
    // count, which must be exactly 1.
    const bool isResponse = query.size() > 2 && (quint8(query[2]) & 0x80);
    if (query.size() < headerSize || isResponse || qFromBigEndian<quint16>(query.constData() + 4) != 1)
        return {};
    QByteArrayList labels;
    qsizetype at = headerSize;
    // Reads the length-prefixed labels up to the zero root label; a compression pointer, whose
    // first byte is 0xc0 or more, fails the 63 limit.
    while (at < query.size() && query[at] != 0) {
        const int length = quint8(query[at]);
        if (length > 63 || at + 1 + length >= query.size())
            return {};
        labels.append(query.mid(at + 1, length).toLower());
        at += 1 + length;
    }
    const qsizetype questionEnd = at + 1 + 4; // the root label, the type and the class
    if (questionEnd > query.size())
        return {};
    // For dav.vellomar.test the labels end at 12+4+9+5 = 30, where the root label is; type and
    // class follow at 31 and 33, so questionEnd is 35.
    const quint16 type = qFromBigEndian<quint16>(query.constData() + at + 1);

    // A zero delay by default, so a name missing from the table gets its NXDOMAIN at once.
    Answer result{labels.join('.'), {}, std::chrono::milliseconds(0)};
    const auto found = table.find(result.name);
    QByteArray records;
    quint16 recordCount = 0;
    if (found != table.end()) {
        result.delay = found->second.delay;
        // Only addresses of the family the type asks for become records, in table order, so a
        // known name may get a success with no records, as does any other query type.
        for (const QString& text : found->second.addresses) {
            const QHostAddress address(text);
            QByteArray data;
            if (type == typeA && address.protocol() == QAbstractSocket::IPv4Protocol) {
                data.resize(4);
                qToBigEndian(address.toIPv4Address(), data.data());
            } else if (type == typeAAAA && address.protocol() == QAbstractSocket::IPv6Protocol) {
                const Q_IPV6ADDR bytes = address.toIPv6Address();
                data = QByteArray(reinterpret_cast<const char*>(bytes.c), 16);
            } else {
                continue;
            }
            // The name is the question's, which starts right after the header.
            appendUint16(records, 0xc000 | headerSize);
            appendUint16(records, type);
            appendUint16(records, classIN);
            // The 32-bit TTL as two halves: 60 s goes out as 0x0000, 0x003c.
            appendUint16(records, quint16(secondsToLive >> 16));
            appendUint16(records, quint16(secondsToLive & 0xffff));
            appendUint16(records, quint16(data.size()));
            records += data;
            ++recordCount;
        }
    }
    QByteArray& message = result.message;
    message = query.left(2); // the query's id
    // A response with the query's opcode and recursion wish, authoritative; recursion available,
    // and the name unknown when it is not in the table.
    message.append(char(0x84 | (quint8(query[2]) & 0x79)));
    message.append(char(0x80 | (found == table.end() ? nameError : 0)));
    appendUint16(message, 1);
    appendUint16(message, recordCount);
    appendUint16(message, 0);
    appendUint16(message, 0);
    // The question is echoed as asked, case kept, so the pointer at offset 12 in each record lands
    // on its name.
    message += query.mid(headerSize, questionEnd - headerSize);
    message += records;
    return result;
}

} // namespace

// What the server knows, shared with the thread that serves it.
struct ScriptedNameServer::State {
    const Table table;
    // Guards `queries`, which is written on the serving thread and read by queries() on the
    // test's.
    mutable std::mutex mutex;
    std::map<QByteArray, int> queries; // by name

    // On the serving thread, owned by `owner`: the server's sockets.
    bool serve(QObject& owner)
    {
        const QHostAddress address{QString::fromLatin1(serverAddress)};
        auto* udp = new QUdpSocket(&owner);
        auto* tcp = new QTcpServer(&owner);
        // If the UDP bind fails, the TCP server is never asked to listen.
        const bool listening = udp->bind(address, dnsPort) && tcp->listen(address, dnsPort);
        QObject::connect(udp, &QUdpSocket::readyRead, udp, [udp, this] {
            while (udp->hasPendingDatagrams()) {
                const QNetworkDatagram query = udp->receiveDatagram();
                // Each answer goes back to the datagram's sender; the socket is the timer's
                // context.
                answerLater(query.data(), udp,
                            [udp, to = query.senderAddress(), port = quint16(query.senderPort())](
                                const QByteArray& message) { udp->writeDatagram(message, to, port); });
            }
        });
        QObject::connect(tcp, &QTcpServer::newConnection, tcp, [tcp, this] {
            while (QTcpSocket* socket = tcp->nextPendingConnection()) {
                QObject::connect(socket, &QIODevice::readyRead, socket,
                                 [socket, this, input = QByteArray()]() mutable { readTcp(socket, input); });
                // Deleting a closed connection also drops any answer still waiting on its timer.
                QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        return listening;
    }

    // Each query on a connection comes behind its two-byte length, and so does each answer.
    void readTcp(QTcpSocket* socket, QByteArray& input)
    {
        input += socket->readAll();
        // One read can bring several framed queries; a partial frame stays in `input` until more
        // arrives.
        while (input.size() >= 2) {
            const qsizetype length = qFromBigEndian<quint16>(input.constData());
            if (input.size() < 2 + length)
                return;
            answerLater(input.mid(2, length), socket, [socket](const QByteArray& message) {
                QByteArray framed;
                appendUint16(framed, quint16(message.size()));
                socket->write(framed + message);
            });
            input.remove(0, 2 + length);
        }
    }

    // Sends the answer to `query` once its delay has passed, while `context` lives.
    void answerLater(const QByteArray& query, QObject* context,
                     const std::function<void(const QByteArray&)>& send)
    {
        std::optional<Answer> found = answer(query, table);
        if (!found)
            return;
        {
            // Counted before any delay, so a query that is never answered still shows in
            // queries().
            const std::lock_guard lock(mutex);
            ++queries[found->name];
        }
        if (!found->delay)
            return;
        // Even a zero delay goes through the event loop; if `context` is deleted before the timer
        // fires, nothing is sent.
        QTimer::singleShot(*found->delay, Qt::PreciseTimer, context,
                           [send, message = std::move(found->message)] { send(message); });
    }
};

QByteArray ScriptedNameServer::resolvConf()
{
    return QByteArray("nameserver ") + serverAddress + "\noptions timeout:30 attempts:1\n";
}

QByteArray ScriptedNameServer::gaiConf()
{
    // The system's precedences, and below them all 127.0.0.1.
    return "precedence ::1/128 50\n"
           "precedence ::/0 40\n"
           "precedence 2002::/16 30\n"
           "precedence ::/96 20\n"
           "precedence ::ffff:0:0/96 10\n"
           "precedence ::ffff:127.0.0.1/128 5\n";
}

bool ScriptedNameServer::runsHere(QString& unavailable, std::chrono::milliseconds timeLimit)
{
    return IsolatedTestRun::runsHere(
        unavailable, {.files = {{"/etc/resolv.conf", resolvConf()}, {"/etc/gai.conf", gaiConf()}},
                      .ownNetwork = true,
                      .timeLimit = timeLimit});
}

// The thread's callback holds its own reference to State. State is built before the thread and
// destroyed after it, so the thread is stopped and joined while State still lives.
ScriptedNameServer::ScriptedNameServer(Table names)
    : m_state(std::make_shared<State>(std::move(names))),
      m_thread(
          std::make_unique<ServingThread>([state = m_state](QObject& owner) { return state->serve(owner); }))
{
    m_isRunning = m_thread->listen();
}

ScriptedNameServer::~ScriptedNameServer() = default;

int ScriptedNameServer::queries(const QByteArray& name) const
{
    const std::lock_guard lock(m_state->mutex);
    const auto found = m_state->queries.find(name);
    return found == m_state->queries.end() ? 0 : found->second;
}

ScriptedNameServer::Found ScriptedNameServer::lookUp(const QString& host, int family)
{
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    Found found;
    // On failure only the error comes back, with no addresses.
    found.error = ::getaddrinfo(host.toUtf8().constData(), "443", &hints, &list);
    if (found.error != 0)
        return found;
    for (const addrinfo* entry = list; entry; entry = entry->ai_next) {
        char text[NI_MAXHOST] = {};
        // Addresses stay in the order getaddrinfo sorted them; one that cannot become numeric text
        // is skipped.
        if (::getnameinfo(entry->ai_addr, entry->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) ==
            0)
            found.addresses.append(QString::fromLatin1(text));
    }
    ::freeaddrinfo(list);
    return found;
}

} // namespace vellomar::test
