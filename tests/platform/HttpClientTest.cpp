/*
 * Checks HttpClient against a loopback server whose answers are scripted byte for byte. Requests
 * sent one after another share one kept-alive connection, whatever the framing of each answer. A
 * connection the server closed is replaced and the request sent again. An early refusal ends the
 * request and its connection is not reused. Broken answers report a socket error, and the timeout
 * runs on the ManualClock rather than real time. ScriptedServer reads each request head for
 * Content-Length, collects the body, and then writes the front answer of its queue, so tests
 * script before they send.
 */
#include "platform/linux/cloud/HttpClient.h"
#include "support/AwaitTask.h"
#include "support/ManualClock.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>

#include <deque>
#include <memory>

using namespace vellomar;
using platform::HttpClient;
using platform::HttpRequest;
using platform::HttpResponse;
using test::awaitTask;

namespace {

// A loopback HTTP server that answers each request with the next scripted answer, written in
// the given pieces, and remembers what it received on which connection.
class ScriptedServer {
public:
    // The pieces are written and flushed one at a time, so the client may read them separately;
    // closeAfter disconnects after the last piece.
    struct Answer {
        QByteArrayList pieces;
        bool closeAfter = false;
        // Answered as soon as the head is in, before the body (a refusal); the body is still read.
        bool beforeBody = false;
    };
    // A request as the server parsed it: the head up to and including the blank line, the
    // Content-Length bytes of body, and the index of its connection.
    struct Received {
        int connection;
        QByteArray head;
        QByteArray body;
    };

    // Listens on any free loopback port; url() reads the port back.
    ScriptedServer()
    {
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost));
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] { accept(); });
    }

    QUrl url(const QString& path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
    }
    // Answers are appended, so several script calls queue up in order, and each request takes the
    // front one.
    void script(std::initializer_list<Answer> answers) { m_answers.insert(m_answers.end(), answers); }
    // Closes every open connection, as a server does with idle ones.
    void closeConnections()
    {
        // QPointer is null once a socket is deleted, so sockets already gone are skipped.
        for (const auto& connection : m_connections) {
            if (connection->socket)
                connection->socket->disconnectFromHost();
        }
    }

    int connections() const { return int(m_connections.size()); }
    const QList<Received>& received() const { return m_received; }

private:
    // Parse state kept between readyRead calls: bytes not yet used, the head of the request in
    // progress, its body length, and whether it was already answered early.
    struct Connection {
        int index;
        QPointer<QTcpSocket> socket;
        QByteArray buffer;
        std::optional<QByteArray> head;
        qint64 length = 0;
        bool answered = false;
    };

    void accept()
    {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            // Held both by m_connections and by the readyRead lambda below; the socket is that
            // lambda's context, so the connection goes away with the socket.
            auto connection = std::make_shared<Connection>();
            connection->index = int(m_connections.size());
            connection->socket = socket;
            m_connections.push_back(connection);
            QObject::connect(socket, &QIODevice::readyRead, socket,
                             [this, connection] { read(*connection); });
        }
    }

    // Loops because one read may bring several requests, or a head together with its body; it
    // returns while the head or body is incomplete, keeping the partial bytes in buffer.
    void read(Connection& connection)
    {
        connection.buffer += connection.socket->readAll();
        while (true) {
            if (!connection.head) {
                const qsizetype end = connection.buffer.indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                connection.head = connection.buffer.left(end + 4);
                connection.buffer.remove(0, end + 4);
                const QByteArray marker = "Content-Length: ";
                const qsizetype at = connection.head->indexOf(marker);
                // Only this exact header spelling is found, and without it the body is empty; for
                // "Content-Length: 11\r\n" the text after the marker splits at \r to 11.
                connection.length =
                    at < 0 ? 0 : connection.head->mid(at + marker.size()).split('\r').first().toLongLong();
                connection.answered = false;
                // The early answer goes out once the head is in; answered keeps the same request
                // from being answered again when its body arrives.
                if (!m_answers.empty() && m_answers.front().beforeBody)
                    answer(connection);
            }
            if (connection.buffer.size() < connection.length)
                return;
            m_received.append(
                {connection.index, *connection.head, connection.buffer.left(connection.length)});
            connection.buffer.remove(0, connection.length);
            connection.head.reset();
            if (!connection.answered)
                answer(connection);
            // Once an answer has closed the connection, nothing more on it is parsed.
            if (!connection.socket || connection.socket->state() != QAbstractSocket::ConnectedState)
                return;
        }
    }

    // The request is marked answered even when the script has run out, so an unscripted request
    // gets no reply at all.
    void answer(Connection& connection)
    {
        connection.answered = true;
        if (m_answers.empty())
            return;
        const Answer answer = m_answers.front();
        m_answers.pop_front();
        for (const QByteArray& piece : answer.pieces) {
            connection.socket->write(piece);
            connection.socket->flush();
        }
        if (answer.closeAfter)
            connection.socket->disconnectFromHost();
    }

    QTcpServer m_server;
    std::deque<Answer> m_answers;
    std::vector<std::shared_ptr<Connection>> m_connections;
    QList<Received> m_received;
};

// A complete empty 201 answer, used wherever the content does not matter.
const QByteArray created = "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n";

class HttpClientTest : public ::testing::Test {
protected:
    HttpResponse send(const QByteArray& method, const QString& path, const QByteArray& body = {})
    {
        return awaitTask(client.send(HttpRequest{method, server.url(path), {}, body}));
    }

    ScriptedServer server;
    test::ManualClock clock;
    // The last argument is the timeout the last test checks: 29 seconds on the clock do not end a
    // request, 30 do.
    HttpClient client{QSslConfiguration::defaultConfiguration(), clock, 30};
};

TEST_F(HttpClientTest, requestsFollowOneAnotherOnOneConnectionWhateverTheAnswersFraming)
{
    // A chunked body, a 100 Continue before the real answer, and a 204 with no length must each
    // leave the connection usable for the next request.
    server.script({
        {{created}},
        {{"HTTP/1.1 207 Multi-Status\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n<a/>", "\r\n0\r\n\r\n"}},
        {{"HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n", "json"}},
        {{"HTTP/1.1 204 No Content\r\n\r\n"}},
    });
    EXPECT_EQ(send("MKCOL", "/vellomar/R.assets/").status, 201);
    const HttpResponse listing = send("PROPFIND", "/vellomar/R.assets/", "<propfind/>");
    EXPECT_EQ(listing.status, 207);
    EXPECT_EQ(listing.body, "<a/>");
    const HttpResponse got = send("GET", "/vellomar/R.json");
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, "json");
    EXPECT_EQ(send("DELETE", "/vellomar/R.json").status, 204);

    EXPECT_EQ(server.connections(), 1);
    ASSERT_EQ(server.received().size(), 4);
    EXPECT_TRUE(
        server.received()[0].head.startsWith("MKCOL /vellomar/R.assets/ HTTP/1.1\r\nHost: 127.0.0.1:"));
    // A request without a body sends no Content-Length.
    EXPECT_FALSE(server.received()[0].head.contains("Content-Length"));
    EXPECT_TRUE(server.received()[1].head.contains("Content-Length: 11\r\n"));
    EXPECT_EQ(server.received()[1].body, "<propfind/>");
}

TEST_F(HttpClientTest, aConnectionTheServerClosedIsReplacedAndTheRequestSentAgain)
{
    // 300 * 1024 gives the 307200 bytes the Content-Length check below expects.
    const QByteArray photo(300 * 1024, 'j');
    server.script({{{created}}, {{created}}});
    EXPECT_EQ(send("MKCOL", "/vellomar/R.assets/").status, 201);
    server.closeConnections();

    EXPECT_EQ(send("PUT", "/vellomar/R.assets/photo.jpg", photo).status, 201);
    // The second connection replaces the closed one, and the PUT arrives once, on it.
    EXPECT_EQ(server.connections(), 2);
    ASSERT_EQ(server.received().size(), 2);
    EXPECT_TRUE(server.received()[1].head.contains("Content-Length: 307200\r\n"));
    EXPECT_EQ(server.received()[1].body, photo);
}

TEST_F(HttpClientTest, aRefusalThatComesBeforeTheBodyIsTheAnswerAndTheConnectionIsNotKept)
{
    server.script(
        {{{"HTTP/1.1 401 Unauthorized\r\nContent-Length: 6\r\n\r\nwho?\r\n"}, false, true}, {{created}}});
    const HttpResponse refused =
        send("PUT", "/vellomar/R.assets/photo.jpg", QByteArray(8 * 1024 * 1024, 'j'));
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.body, "who?\r\n");

    EXPECT_EQ(send("MKCOL", "/vellomar/R.assets/").status, 201);
    // The refused connection is not reused, so the MKCOL opens a second one.
    EXPECT_EQ(server.connections(), 2);
}

TEST_F(HttpClientTest, anAnswerCutShortOrNotHttpIsNoAnswer)
{
    const struct {
        const char* name;
        QByteArray answer;
        QAbstractSocket::SocketError error;
    } cases[] = {
        {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf",
         QAbstractSocket::RemoteHostClosedError},
        {"not http", "SSH-2.0-OpenSSH\r\n", QAbstractSocket::UnknownSocketError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // closeAfter is true, so the server hangs up right after the broken answer: a body shorter
        // than its Content-Length gives RemoteHostClosedError, and a reply that is not HTTP gives
        // UnknownSocketError.
        server.script({{{c.answer}, true}});
        const HttpResponse response = send("GET", "/vellomar/R.json");
        EXPECT_FALSE(response.answered());
        EXPECT_EQ(response.socketError, c.error);
        EXPECT_FALSE(response.errorText.isEmpty());
        EXPECT_FALSE(response.timedOut);
    }
}

TEST_F(HttpClientTest, aServerThatNeverAnswersTimesOutOnTheClockAndNoSoonerThanItSays)
{
    auto pending = client.send(HttpRequest{"GET", server.url("/vellomar/R.json"), {}, {}});
    // The clock is advanced only once the request has reached the server.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.received().size() == 1; }, 10000));
    clock.advance(29);
    // Lets real time pass, so the client can react to the advanced clock if it is going to.
    QTest::qWait(20);
    EXPECT_FALSE(pending.isReady());
    // The thirtieth second reaches the 30-second timeout given to the client.
    clock.advance(1);
    const HttpResponse response = awaitTask(std::move(pending));
    EXPECT_FALSE(response.answered());
    EXPECT_TRUE(response.timedOut);
}

} // namespace
