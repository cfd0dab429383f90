#include "platform/linux/http/CurlHttpClient.h"
#include "platform/linux/http/CurlTransfer.h"
#include "support/AwaitTask.h"
#include "support/IsolatedTestRun.h"
#include "support/LoopbackPushService.h"
#include "support/ManualClock.h"
#include "support/ScopedEnvironment.h"
#include "support/SilentNameServers.h"
#include "support/StallingProxy.h"

#include <QFile>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

using namespace vellomar;
using platform::CurlHttpClient;
using platform::HttpFailure;
using platform::HttpLane;
using platform::HttpRequest;
using platform::HttpResponse;
using test::awaitTask;
using test::IsolatedTestRun;
using test::ScopedEnvironment;

namespace {

// A loopback HTTP server that answers each request with the next scripted answer, written in
// the given pieces, and remembers what it received on which connection.
class ScriptedServer {
public:
    struct Answer {
        QByteArrayList pieces;
        bool closeAfter = false;
        // Answered as soon as the head is in, before the body (a refusal); the body is still read.
        bool beforeBody = false;
    };
    struct Received {
        int connection;
        QByteArray head;
        QByteArray body;
    };

    explicit ScriptedServer(const QHostAddress& address = QHostAddress::LocalHost)
    {
        EXPECT_TRUE(m_server.listen(address));
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] { accept(); });
    }

    QUrl url(const QString& path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
    }
    void script(std::initializer_list<Answer> answers) { m_answers.insert(m_answers.end(), answers); }
    // Closes every open connection, as a server does with idle ones.
    void closeConnections()
    {
        for (const auto& connection : m_connections) {
            if (connection->socket)
                connection->socket->disconnectFromHost();
        }
    }

    // Writes `bytes` on every open connection, asked for or not.
    void push(const QByteArray& bytes)
    {
        for (const auto& connection : m_connections) {
            if (connection->socket)
                connection->socket->write(bytes);
        }
    }
    // Writes `bytes` on the connection accepted `index`th, and closes it after when asked.
    void write(int index, const QByteArray& bytes, bool closeAfter = false)
    {
        const QPointer<QTcpSocket>& socket = m_connections.at(std::size_t(index))->socket;
        ASSERT_TRUE(socket);
        socket->write(bytes);
        socket->flush();
        if (closeAfter)
            socket->disconnectFromHost();
    }

    int connections() const { return int(m_connections.size()); }
    int openConnections() const
    {
        return int(std::count_if(m_connections.begin(), m_connections.end(), [](const auto& connection) {
            return connection->socket && connection->socket->state() == QAbstractSocket::ConnectedState;
        }));
    }
    const QList<Received>& received() const { return m_received; }

private:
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
            // Each piece goes out at once, not held back for the client's acknowledgement.
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            auto connection = std::make_shared<Connection>();
            connection->index = int(m_connections.size());
            connection->socket = socket;
            m_connections.push_back(connection);
            QObject::connect(socket, &QIODevice::readyRead, socket,
                             [this, connection] { read(*connection); });
        }
    }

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
                connection.length =
                    at < 0 ? 0 : connection.head->mid(at + marker.size()).split('\r').first().toLongLong();
                connection.answered = false;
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
            if (!connection.socket || connection.socket->state() != QAbstractSocket::ConnectedState)
                return;
        }
    }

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

const QByteArray created = "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n";

// Lets the client read what the server wrote before the fake clock moves on.
void letBytesArrive()
{
    QTest::qWait(20);
}

class CurlHttpClientTest : public ::testing::Test {
protected:
    HttpResponse send(const QByteArray& method, const QString& path, const QByteArray& body = {})
    {
        return awaitTask(client.send(HttpRequest{method, server.url(path), {}, body}));
    }

    // Writes `piece` on every open connection every `step` seconds of the fake clock until
    // `seconds` have passed.
    void feedFor(double seconds, const QByteArray& piece, double step = 20)
    {
        while (seconds > 0) {
            server.push(piece);
            letBytesArrive();
            const double advance = std::min(seconds, step);
            clock.advance(advance);
            seconds -= advance;
        }
    }
    // The exchange still runs; 0.2 s of the clock later it has ended: answers how.
    HttpResponse endedInAMoment(QCoro::Task<HttpResponse>& pending)
    {
        letBytesArrive();
        EXPECT_FALSE(pending.isReady());
        clock.advance(0.2);
        EXPECT_TRUE(QTest::qWaitFor([&] { return pending.isReady(); }, 10000));
        return awaitTask(std::move(pending));
    }
    // An answer's head that never ends: a line every 20 s of the fake clock, never silent for
    // the 30 s inactivity timeout.
    void trickleFor(double seconds)
    {
        if (!m_trickling)
            server.push("HTTP/1.1 200 OK\r\n");
        m_trickling = true;
        feedFor(seconds, "X-Slow: 1\r\n");
    }

    ScriptedServer server;
    test::ManualClock clock;
    CurlHttpClient client{{}, clock, 30};

private:
    bool m_trickling = false;
};

TEST_F(CurlHttpClientTest, requestsFollowOneAnotherOnOneConnectionWhateverTheAnswersFraming)
{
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
    EXPECT_FALSE(server.received()[0].head.contains("Content-Length"));
    EXPECT_TRUE(server.received()[1].head.contains("Content-Length: 11\r\n"));
    EXPECT_EQ(server.received()[1].body, "<propfind/>");
}

TEST_F(CurlHttpClientTest, aConnectionTheServerClosedIsReplacedAndTheRequestSentAgain)
{
    const QByteArray photo(300 * 1024, 'j');
    server.script({{{created}}, {{created}}});
    EXPECT_EQ(send("MKCOL", "/vellomar/R.assets/").status, 201);
    server.closeConnections();

    EXPECT_EQ(send("PUT", "/vellomar/R.assets/photo.jpg", photo).status, 201);
    EXPECT_EQ(server.connections(), 2);
    ASSERT_EQ(server.received().size(), 2);
    EXPECT_TRUE(server.received()[1].head.contains("Content-Length: 307200\r\n"));
    EXPECT_EQ(server.received()[1].body, photo);
}

TEST_F(CurlHttpClientTest, aRefusalThatComesBeforeTheBodyIsTheAnswerAndTheConnectionIsNotKept)
{
    server.script(
        {{{"HTTP/1.1 401 Unauthorized\r\nContent-Length: 6\r\n\r\nwho?\r\n"}, false, true}, {{created}}});
    const HttpResponse refused =
        send("PUT", "/vellomar/R.assets/photo.jpg", QByteArray(8 * 1024 * 1024, 'j'));
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.body, "who?\r\n");

    EXPECT_EQ(send("MKCOL", "/vellomar/R.assets/").status, 201);
    EXPECT_EQ(server.connections(), 2);
}

TEST_F(CurlHttpClientTest, anAnswerCutShortOrNotHttpIsNoAnswer)
{
    const struct {
        const char* name;
        QByteArray answer;
        HttpFailure failure;
    } cases[] = {
        {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf", HttpFailure::connectionLost},
        {"not http", "SSH-2.0-OpenSSH\r\n", HttpFailure::notHttp},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.script({{{c.answer}, true}});
        const HttpResponse response = send("GET", "/vellomar/R.json");
        EXPECT_FALSE(response.answered());
        EXPECT_EQ(response.failure, c.failure) << response.errorText.toStdString();
        EXPECT_FALSE(response.errorText.isEmpty());
    }
}

TEST_F(CurlHttpClientTest, aServerThatNeverAnswersTimesOutOnTheClockAndNoSoonerThanItSays)
{
    auto pending = client.send(HttpRequest{"GET", server.url("/vellomar/R.json"), {}, {}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.received().size() == 1; }, 10000));
    clock.advance(29);
    QTest::qWait(20);
    EXPECT_FALSE(pending.isReady());
    clock.advance(1);
    const HttpResponse response = awaitTask(std::move(pending));
    EXPECT_FALSE(response.answered());
    EXPECT_TRUE(response.timedOut());
}

TEST_F(CurlHttpClientTest, aLargeHealthyTransferRunsPastTheFixedAllowance)
{
    // 2.5 MiB at 32 KiB/s on the fake clock: 80 s, twice the lowest rate.
    const QByteArray piece(64 * 1024, 'j');
    constexpr int pieces = 40;
    HttpRequest request{"GET", server.url("/vellomar/R.assets/photo.jpg"), {}, {}};
    request.maxResponseBytes = 4 * 1024 * 1024;
    auto pending = client.send(request);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.received().size() == 1; }, 10000));
    server.push("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(pieces * piece.size()) +
                "\r\n\r\n");
    for (int i = 0; i < pieces; ++i) {
        ASSERT_FALSE(pending.isReady());
        server.push(piece);
        letBytesArrive();
        clock.advance(2);
    }
    const HttpResponse response = awaitTask(std::move(pending));
    EXPECT_EQ(response.status, 200) << response.errorText.toStdString();
    EXPECT_EQ(response.body.size(), pieces * piece.size());
}

class CurlHttpClientTurnTest : public CurlHttpClientTest {
protected:
    // Sends one request per path, in order, each with `body`.
    void sendAll(int count, const QByteArray& body = {})
    {
        for (int i = 0; i < count; ++i)
            pending.emplace(
                i,
                client.send(HttpRequest{
                    body.isEmpty() ? "GET" : "PUT", server.url(QString("/vellomar/%1").arg(i)), {}, body}));
    }
    HttpResponse answerOf(int index)
    {
        auto task = pending.extract(index);
        return awaitTask(std::move(task.mapped()));
    }
    QByteArrayList receivedPaths() const
    {
        QByteArrayList paths;
        for (const auto& received : server.received())
            paths.append(received.head.split(' ').at(1));
        return paths;
    }
    // Ends every exchange still running at its deadline.
    void endAll()
    {
        clock.advance(CurlHttpClient::deadlineAllowanceSeconds + 30);
        for (auto& [index, task] : pending)
            awaitTask(std::move(task));
    }

    std::map<int, QCoro::Task<HttpResponse>> pending;
};

TEST_F(CurlHttpClientTurnTest, beyondFourRunningExchangesTheRestWaitForAConnectionInOrder)
{
    sendAll(6);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.received().size() == 4; }, 10000));
    letBytesArrive();
    EXPECT_EQ(server.connections(), CurlHttpClient::transfersPerOrigin);
    EXPECT_EQ(receivedPaths(), QByteArrayList({"/vellomar/0", "/vellomar/1", "/vellomar/2", "/vellomar/3"}));

    // A kept connection serves the first that waits; a closed one makes room for a new one.
    server.write(0, created);
    EXPECT_EQ(answerOf(0).status, 201);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.received().size() == 5; }, 10000));
    EXPECT_EQ(server.received()[4].connection, 0);
    EXPECT_EQ(receivedPaths().last(), "/vellomar/4");
    server.write(1, "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n", true);
    EXPECT_EQ(answerOf(1).status, 204);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.received().size() == 6; }, 10000));
    EXPECT_EQ(receivedPaths().last(), "/vellomar/5");
    EXPECT_EQ(server.connections(), CurlHttpClient::transfersPerOrigin + 1);
    EXPECT_EQ(server.openConnections(), CurlHttpClient::transfersPerOrigin);
    endAll();
}

TEST_F(CurlHttpClientTurnTest, anExchangeThatWaitsTooLongForATurnEndsUnsent)
{
    // Four uploads whose bodies earn them 10 s beyond the allowance, kept alive by a trickle.
    sendAll(CurlHttpClient::transfersPerOrigin, QByteArray(160 * 1024, 'j'));
    auto waiting = client.send(HttpRequest{"GET", server.url("/vellomar/waiting"), {}, {}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.received().size() == 4; }, 10000));
    trickleFor(CurlHttpClient::mostSecondsWaitingForTurn);
    ASSERT_TRUE(QTest::qWaitFor([&] { return waiting.isReady(); }, 10000));
    const HttpResponse response = awaitTask(std::move(waiting));
    EXPECT_FALSE(response.answered());
    EXPECT_TRUE(response.timedOut());
    EXPECT_FALSE(response.errorText.isEmpty());
    EXPECT_EQ(server.received().size(), 4);
    EXPECT_EQ(server.connections(), CurlHttpClient::transfersPerOrigin);
    EXPECT_TRUE(std::none_of(pending.begin(), pending.end(),
                             [](const auto& entry) { return entry.second.isReady(); }));
    endAll();
}

// Quitting while a server holds every connection: the running and the waiting exchanges all end,
// without the clock moving, and nothing more is sent.
TEST_F(CurlHttpClientTurnTest, closingEndsTheRunningAndTheWaitingExchangesAndSendsNoMore)
{
    sendAll(CurlHttpClient::transfersPerOrigin + 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.received().size() == 4; }, 10000));
    EXPECT_TRUE(client.hasExchangesUnderWay());

    client.close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !client.hasExchangesUnderWay(); }, 10000));
    for (auto& [index, task] : pending) {
        ASSERT_TRUE(task.isReady()) << index;
        EXPECT_FALSE(awaitTask(std::move(task)).answered()) << index;
    }
    pending.clear();
    EXPECT_FALSE(
        awaitTask(client.send(HttpRequest{"GET", server.url("/vellomar/later"), {}, {}})).answered());
    letBytesArrive();
    EXPECT_EQ(server.received().size(), 4);
    EXPECT_EQ(server.openConnections(), 0);
}

TEST_F(CurlHttpClientTurnTest, waitingForATurnDoesNotUseUpTheExchangesTime)
{
    sendAll(CurlHttpClient::transfersPerOrigin + 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.received().size() == 4; }, 10000));
    trickleFor(50);
    // The first answer ends, and the one that waited 50 s takes its connection.
    server.write(0, "Content-Length: 0\r\n\r\n");
    EXPECT_EQ(answerOf(0).status, 200);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.received().size() == 5; }, 10000));
    server.write(0, "HTTP/1.1 200 OK\r\n");
    feedFor(CurlHttpClient::deadlineAllowanceSeconds - 0.1, "X-Slow: 1\r\n");
    letBytesArrive();
    EXPECT_EQ(server.received()[4].connection, 0);
    EXPECT_FALSE(pending.at(4).isReady());

    clock.advance(0.2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pending.at(4).isReady(); }, 10000));
    EXPECT_TRUE(answerOf(4).timedOut());
    endAll();
}

// An end the caller sets counts from its call: an exchange that waits for a turn all that time
// ends unsent, and one that gets its turn has what is left.
TEST_F(CurlHttpClientTurnTest, theCallersEndCountsTheWaitForATurn)
{
    sendAll(CurlHttpClient::transfersPerOrigin);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.received().size() == 4; }, 10000));
    HttpRequest remove{"DELETE", server.url("/vellomar/disarm-request.json"), {}, {}};
    remove.endAfterSeconds = 5;
    auto sentLate = client.send(remove);
    auto neverSent = client.send(remove);
    server.push("HTTP/1.1 200 OK\r\n");
    feedFor(3, "X-Slow: 1\r\n", 1);
    server.write(0, "Content-Length: 0\r\n\r\n");
    EXPECT_EQ(answerOf(0).status, 200);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.received().size() == 5; }, 10000));
    clock.advance(1.9);
    letBytesArrive();
    EXPECT_FALSE(neverSent.isReady());
    EXPECT_FALSE(sentLate.isReady());

    clock.advance(0.2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return neverSent.isReady() && sentLate.isReady(); }, 10000));
    for (auto* task : {&neverSent, &sentLate}) {
        const HttpResponse response = awaitTask(std::move(*task));
        EXPECT_TRUE(response.timedOut());
        EXPECT_EQ(response.errorText, "no answer within 5 s");
    }
    EXPECT_EQ(server.received().size(), 5);
    endAll();
}

TEST_F(CurlHttpClientTurnTest, aSmallReadNeverWaitsBehindStalledTransfers)
{
    sendAll(CurlHttpClient::transfersPerOrigin + 1, QByteArray(64 * 1024, 'j'));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.received().size() == 4; }, 10000));

    server.script({{{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"}}});
    HttpRequest read{"GET", server.url("/vellomar/disarm-request.json"), {}, {}};
    read.lane = HttpLane::smallRead;
    const HttpResponse answer = awaitTask(client.send(read));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "{}");
    EXPECT_EQ(server.connections(), CurlHttpClient::transfersPerOrigin + 1);
    EXPECT_EQ(receivedPaths().last(), "/vellomar/disarm-request.json");
    endAll();
}

// Padding in chunk lines, informational answers and header lines cost a server nothing to send:
// they keep the exchange from idling out, but none of them stretches the deadline, and the
// connection goes with the exchange.
TEST_F(CurlHttpClientTest, onlyTheBodiesMoveTheDeadline)
{
    const QByteArray padding(60 * 1024, 'p');
    const struct {
        const char* name;
        QByteArray head;
        QByteArray piece;
    } cases[] = {
        {"padded chunk lines", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
         "1;" + padding + "\r\nx\r\n"},
        {"informational answers", {}, "HTTP/1.1 100 Continue\r\n\r\n"},
        {"header lines", "HTTP/1.1 200 OK\r\n", "X-Slow: 1\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = int(server.received().size());
        auto pending = client.send(HttpRequest{"GET", server.url("/vellomar/disarm-request.json"), {}, {}});
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.received().size() == before + 1; }, 10000));
        server.push(c.head);
        feedFor(CurlHttpClient::deadlineAllowanceSeconds - 0.1, c.piece, 2);
        const HttpResponse response = endedInAMoment(pending);
        EXPECT_FALSE(response.answered());
        EXPECT_TRUE(response.timedOut());
        EXPECT_TRUE(QTest::qWaitFor([&] { return server.openConnections() == 0; }, 10000));
    }
}

TEST_F(CurlHttpClientTest, headsHaveABoundOfTheirOwn)
{
    QByteArray informational;
    while (informational.size() <= platform::CurlTransfer::mostHeadBytes)
        informational += "HTTP/1.1 100 Continue\r\n\r\n";
    server.script({{{informational}}});
    const HttpResponse response = send("GET", "/vellomar/R.json");
    EXPECT_FALSE(response.answered());
    EXPECT_EQ(response.failure, HttpFailure::tooLarge);
}

// An answer whose end is the connection's close is whole only when the server closes it; one
// that we end, whatever the reason, fails.
TEST_F(CurlHttpClientTest, anAnswerWeEndIsNeverTakenForWhole)
{
    const QByteArray toTheClose = "HTTP/1.1 200 OK\r\n\r\nthe first part";
    const struct {
        const char* name;
        std::function<void()> end;
        HttpFailure failure;
    } cases[] = {
        {"its deadline passes", [&] { feedFor(CurlHttpClient::deadlineAllowanceSeconds + 1, "more", 10); },
         HttpFailure::timedOut},
        {"nothing moves", [&] { clock.advance(30); }, HttpFailure::timedOut},
        {"the client closes", [&] { client.close(); }, HttpFailure::closed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.script({{{toTheClose}}});
        const int before = int(server.received().size());
        auto pending = client.send(HttpRequest{"GET", server.url("/vellomar/R.assets/photo.jpg"), {}, {}});
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.received().size() == before + 1; }, 10000));
        letBytesArrive();
        c.end();
        ASSERT_TRUE(QTest::qWaitFor([&] { return pending.isReady(); }, 10000));
        const HttpResponse response = awaitTask(std::move(pending));
        EXPECT_FALSE(response.answered());
        EXPECT_EQ(response.failure, c.failure);
        EXPECT_TRUE(QTest::qWaitFor([&] { return server.openConnections() == 0; }, 10000));
    }
}

TEST_F(CurlHttpClientTest, anAnswerPastTheCallersCapFailsWithoutWaitingForItsBody)
{
    const struct {
        const char* name;
        ScriptedServer::Answer answer;
    } cases[] = {
        {"announced", {{"HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\n\r\n"}}},
        {"chunked",
         {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n200000\r\n",
           QByteArray(2 * 1024 * 1024, 'x')}}},
        {"to the end of the connection", {{"HTTP/1.1 200 OK\r\n\r\n", QByteArray(2 * 1024 * 1024, 'x')}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.script({c.answer});
        HttpRequest request{"GET", server.url("/vellomar/R.json"), {}, {}};
        request.maxResponseBytes = 1024 * 1024;
        const HttpResponse response = awaitTask(client.send(request));
        EXPECT_FALSE(response.answered());
        EXPECT_EQ(response.failure, HttpFailure::tooLarge);
        EXPECT_TRUE(response.errorText.contains("longer than 1048576")) << response.errorText.toStdString();
    }
}

TEST_F(CurlHttpClientTest, aLineBreakInTheMethodOrAHeaderIsNeverSent)
{
    const HttpRequest requests[] = {
        {"GET / HTTP/1.1\r\nX-A:", server.url("/vellomar/R.json"), {}, {}},
        {"GET", server.url("/vellomar/R.json"), {{"Authorization", "Basic x\r\nDepth: infinity"}}, {}},
        {"GET", server.url("/vellomar/R.json"), {{"Depth", "1\nX-A: 1"}}, {}},
        {"GET", server.url("/vellomar/R.json"), {{"X-A: 1\r\nDepth", "1"}}, {}},
    };
    for (const HttpRequest& request : requests) {
        const HttpResponse response = awaitTask(client.send(request));
        EXPECT_FALSE(response.answered());
        EXPECT_FALSE(response.errorText.isEmpty());
    }
    EXPECT_EQ(server.connections(), 0);

    // A path from outside goes out percent-encoded.
    server.script({{{created}}});
    QUrl url = server.url({});
    url.setPath("/vellomar/R\r\nDepth: infinity .json");
    EXPECT_EQ(awaitTask(client.send(HttpRequest{"GET", url, {}, {}})).status, 201);
    ASSERT_EQ(server.received().size(), 1);
    EXPECT_TRUE(
        server.received()[0].head.startsWith("GET /vellomar/R%0D%0ADepth:%20infinity%20.json HTTP/1.1\r\n"))
        << server.received()[0].head.toStdString();
}

TEST_F(CurlHttpClientTest, bytesTheServerSendsPastAnAnswerAreNeverTheNextAnswer)
{
    const QByteArray forged = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nforged";
    server.script({{{created + forged}}, {{created}}});
    EXPECT_EQ(send("MKCOL", "/vellomar/A.assets/").status, 201);
    const HttpResponse after = send("GET", "/vellomar/R.json");
    EXPECT_EQ(after.status, 201);
    EXPECT_EQ(after.body, "");
}

TEST_F(CurlHttpClientTest, aKeptConnectionIsRetriedOnceAndOnlyWhenNothingWasAnswered)
{
    const struct {
        const char* name;
        ScriptedServer::Answer onKept;
        int requests;
    } cases[] = {
        {"closed unanswered, and again on the new connection", {{}, true}, 3},
        {"closed after part of the answer", {{"HTTP/1.1 200 OK\r\nContent-Le"}, true}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer fresh;
        fresh.script({{{created}}, c.onKept, {{}, true}});
        EXPECT_EQ(
            awaitTask(client.send(HttpRequest{"MKCOL", fresh.url("/vellomar/R.assets/"), {}, {}})).status,
            201);
        const HttpResponse response =
            awaitTask(client.send(HttpRequest{"PUT", fresh.url("/vellomar/R.json"), {}, "{}"}));
        EXPECT_FALSE(response.answered());
        EXPECT_EQ(fresh.received().size(), c.requests);
    }
}

TEST_F(CurlHttpClientTest, aRedirectIsTheAnswerAndNotFollowed)
{
    ScriptedServer elsewhere;
    server.script({{{"HTTP/1.1 307 Temporary Redirect\r\nLocation: " + elsewhere.url("/x").toEncoded() +
                     "\r\nContent-Length: 0\r\n\r\n"}}});
    const HttpResponse response = awaitTask(client.send(HttpRequest{
        "PUT", server.url("/vellomar/R.json"), {{"Authorization", "Basic b3duZXI6c2VjcmV0"}}, "{}"}));
    EXPECT_EQ(response.status, 307);
    EXPECT_EQ(elsewhere.connections(), 0);
}

// A loopback TLS server with a certificate for `serverNames` from a test authority. It answers
// the first request with `answer` and closes the connection, or breaks the TLS stream with a
// record written around it and then closes.
class TlsServer {
public:
    TlsServer(const QByteArray& serverNames, QByteArray answer, bool breakStream)
        : m_authority(serverNames), m_answer(std::move(answer)), m_breakStream(breakStream)
    {
        m_server.setSslConfiguration(m_authority.serverConfiguration());
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost));
        QObject::connect(&m_server, &QTcpServer::pendingConnectionAvailable, [this] { accept(); });
    }

    QUrl url(const QString& host) const
    {
        return QUrl(QStringLiteral("https://%1:%2/vellomar/R.json").arg(host).arg(m_server.serverPort()));
    }
    QList<QSslCertificate> authority() const { return m_authority.certificates(); }
    int requests() const { return m_requests; }
    const QByteArray& received() const { return m_received; }
    // The application protocols offered in the handshake, the server's choice first.
    void offerProtocols(const QByteArrayList& protocols)
    {
        QSslConfiguration tls = m_server.sslConfiguration();
        tls.setAllowedNextProtocols(protocols);
        m_server.setSslConfiguration(tls);
    }

private:
    void accept()
    {
        while (auto* socket = qobject_cast<QSslSocket*>(m_server.nextPendingConnection())) {
            QObject::connect(socket, &QIODevice::readyRead, socket, [this, socket] {
                m_received += socket->readAll();
                if (!m_received.contains("\r\n\r\n"))
                    return;
                ++m_requests;
                socket->write(m_answer);
                socket->flush();
                if (m_breakStream) {
                    const QByteArray forged = QByteArray::fromHex("1703030020") + QByteArray(32, 'f');
                    ASSERT_EQ(::write(int(socket->socketDescriptor()), forged.data(), forged.size()),
                              forged.size());
                    socket->abort();
                    return;
                }
                socket->disconnectFromHost();
            });
        }
    }

    test::TestCertificateAuthority m_authority;
    QByteArray m_answer;
    bool m_breakStream;
    QSslServer m_server;
    QByteArray m_received;
    int m_requests = 0;
};

TEST_F(CurlHttpClientTest, tlsChecksTheAuthorityAndTheNameAndABrokenRecordIsNoAnswer)
{
    const QByteArray toTheEnd = "HTTP/1.1 200 OK\r\n\r\nthe whole body";
    const struct {
        const char* name;
        QByteArray serverNames;
        bool trusted;
        QString host;
        bool breakStream;
        int status;
    } cases[] = {
        {"trusted", "IP:127.0.0.1,DNS:localhost", true, "localhost", false, 200},
        {"untrusted authority", "IP:127.0.0.1,DNS:localhost", false, "localhost", false, 0},
        {"certificate for another name", "DNS:dav.example", true, "127.0.0.1", false, 0},
        {"record that fails to decrypt in the body", "IP:127.0.0.1,DNS:localhost", true, "localhost", true,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TlsServer tls(c.serverNames, toTheEnd, c.breakStream);
        CurlHttpClient tlsClient(c.trusted ? tls.authority() : QList<QSslCertificate>{}, clock, 30);
        const HttpResponse response = awaitTask(tlsClient.send(HttpRequest{"GET", tls.url(c.host), {}, {}}));
        EXPECT_EQ(response.status, c.status) << response.errorText.toStdString();
        if (c.status) {
            EXPECT_EQ(response.body, "the whole body");
        }
        if (!c.trusted || c.host != "localhost") {
            EXPECT_EQ(tls.requests(), 0);
        }
    }
}

// HTTP/2 would share one connection between exchanges, so a stalled one could not be dropped
// alone: a server that prefers it is spoken to in HTTP/1.1.
TEST_F(CurlHttpClientTest, aServerThatOffersHttp2IsSpokenToInHttp1)
{
    TlsServer tls("IP:127.0.0.1,DNS:localhost", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false);
    tls.offerProtocols({"h2", "http/1.1"});
    CurlHttpClient tlsClient(tls.authority(), clock, 30);
    const HttpResponse response = awaitTask(tlsClient.send(HttpRequest{"GET", tls.url("localhost"), {}, {}}));
    EXPECT_EQ(response.status, 200) << response.errorText.toStdString();
    EXPECT_TRUE(tls.received().startsWith("GET /vellomar/R.json HTTP/1.1\r\n"))
        << tls.received().toStdString();
}

// A server that closes or resets the connection in the TLS handshake is the network failing,
// which is worth trying again; it is no verdict on its certificate.
TEST_F(CurlHttpClientTest, aHandshakeTheServerEndsIsALostConnectionNotAnUntrustedServer)
{
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "closed");
        QTcpServer server;
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
        // The client's hello is read, and the connection ends.
        QObject::connect(&server, &QTcpServer::newConnection, [&server, reset] {
            QTcpSocket* socket = server.nextPendingConnection();
            QObject::connect(socket, &QIODevice::readyRead, socket, [socket, reset] {
                socket->readAll();
                if (reset) {
                    const linger abortive{1, 0};
                    ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive,
                                 sizeof abortive);
                }
                socket->close();
            });
        });
        const QUrl url(QStringLiteral("https://127.0.0.1:%1/vellomar/R.json").arg(server.serverPort()));
        const HttpResponse response = awaitTask(client.send(HttpRequest{"GET", url, {}, {}}));
        EXPECT_FALSE(response.answered());
        EXPECT_EQ(response.failure, HttpFailure::connectionLost) << response.errorText.toStdString();
    }
}

// Bytes a server sends after an answer garble the next answer on that connection: the request is
// sent again, once, on a fresh connection. A garbled answer on a fresh connection is final.
TEST_F(CurlHttpClientTest, aKeptConnectionThatTurnsOutGarbledIsLeftForAFreshOne)
{
    const QByteArray junk = "\r\njunk\r\n";
    server.script({{{"HTTP/1.1 204 No Content\r\n\r\n"}}, {{junk, created}}, {{created}}});
    EXPECT_EQ(send("PUT", "/vellomar/R.assets/1.jpg", "photo").status, 204);
    const HttpResponse response = send("PUT", "/vellomar/R.assets/2.jpg", "photo");
    EXPECT_EQ(response.status, 201) << response.errorText.toStdString();
    EXPECT_EQ(server.connections(), 2);
    ASSERT_EQ(server.received().size(), 3);
    EXPECT_EQ(server.received()[2].connection, 1);
    EXPECT_EQ(server.received()[2].body, "photo");

    server.script({{{junk, created}}, {{junk, created}}});
    const HttpResponse garbled = send("PUT", "/vellomar/R.assets/3.jpg", "photo");
    EXPECT_EQ(garbled.failure, HttpFailure::notHttp) << garbled.errorText.toStdString();
    EXPECT_EQ(server.received().size(), 5);
}

// What goes to a server on this machine, the password that plain http carries there among it,
// never passes through a proxy, whatever the variables say; other servers are reached through it.
TEST_F(CurlHttpClientTest, loopbackIsNeverProxiedAndOtherServersAre)
{
    ScriptedServer proxy;
    const QByteArray proxyUrl = proxy.url({}).toEncoded();
    const ScopedEnvironment variables(
        {{"http_proxy", proxyUrl}, {"https_proxy", proxyUrl}, {"all_proxy", proxyUrl}, {"no_proxy", ""}});
    CurlHttpClient proxied({}, clock, 30);
    for (const QString& host : {QStringLiteral("127.0.0.1"), QStringLiteral("localhost")}) {
        SCOPED_TRACE(host.toStdString());
        server.script({{{created}}});
        QUrl url = server.url("/vellomar/R.json");
        url.setHost(host);
        const HttpResponse response = awaitTask(
            proxied.send(HttpRequest{"PUT", url, {{"Authorization", "Basic b3duZXI6c2VjcmV0"}}, "{}"}));
        EXPECT_EQ(response.status, 201) << response.errorText.toStdString();
    }
    EXPECT_EQ(proxy.connections(), 0);

    // A name that no name server knows: only the proxy needs to.
    proxy.script({{{created}}});
    const HttpResponse response =
        awaitTask(proxied.send(HttpRequest{"GET", QUrl("http://dav.vellomar.test/vellomar/R.json"), {}, {}}));
    EXPECT_EQ(response.status, 201) << response.errorText.toStdString();
    ASSERT_EQ(proxy.received().size(), 1);
    EXPECT_TRUE(
        proxy.received()[0].head.startsWith("GET http://dav.vellomar.test/vellomar/R.json HTTP/1.1\r\n"))
        << proxy.received()[0].head.toStdString();
}

// A proxy that takes the CONNECT and then trickles the head of its answer, one line every 20 s:
// the exchange has no connection yet, and ends at the bound for having one, as anything moving
// meanwhile does not count.
TEST_F(CurlHttpClientTest, anExchangeWithoutItsConnectionEndsAtTheBoundWhateverMoves)
{
    ScriptedServer proxy;
    const ScopedEnvironment variables({{"https_proxy", proxy.url({}).toEncoded()}, {"no_proxy", ""}});
    CurlHttpClient proxied({}, clock, 30);
    proxy.script({{{"HTTP/1.1 200 Connection established\r\n"}}});
    auto pending =
        proxied.send(HttpRequest{"GET", QUrl("https://dav.vellomar.test/vellomar/R.json"), {}, {}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return proxy.received().size() == 1; }, 10000));
    EXPECT_TRUE(proxy.received()[0].head.startsWith("CONNECT dav.vellomar.test:443 HTTP/1.1\r\n"));
    for (double elapsed = 0; elapsed < 29.9; elapsed += 2.99) {
        proxy.push("X-Slow: 1\r\n");
        letBytesArrive();
        clock.advance(2.99);
    }
    const HttpResponse response = endedInAMoment(pending);
    EXPECT_TRUE(response.timedOut());
    EXPECT_EQ(response.errorText, "no connection within 30 s");
    EXPECT_TRUE(QTest::qWaitFor([&] { return proxy.openConnections() == 0; }, 10000));
}

// The proxy's answer to CONNECT is the proxy's, not the server's: its headers neither reach the
// answer nor count against the bound on the server's heads.
TEST_F(CurlHttpClientTest, theProxysAnswerToConnectIsNotTheServers)
{
    QByteArray manyHeaders;
    for (int line = 0; manyHeaders.size() < 40 * 1024; ++line)
        manyHeaders += "X-Filler-" + QByteArray::number(line) + ": " + QByteArray(48, 'f') + "\r\n";
    TlsServer tls("DNS:dav.vellomar.test",
                  "HTTP/1.1 200 OK\r\n" + manyHeaders + "Content-Length: 2\r\n\r\nok", false);
    test::StallingProxy proxy(tls.url("x").port());
    ASSERT_TRUE(proxy.isRunning());
    proxy.answerConnectsWithHeaders("Proxy-Agent: stalling\r\n" + manyHeaders);
    const ScopedEnvironment variables({{"https_proxy", proxy.url().toUtf8()}, {"no_proxy", ""}});
    CurlHttpClient proxied(tls.authority(), clock, 30);
    const HttpResponse response =
        awaitTask(proxied.send(HttpRequest{"GET", tls.url("dav.vellomar.test"), {}, {}}));
    EXPECT_EQ(response.status, 200) << response.errorText.toStdString();
    EXPECT_EQ(response.body, "ok");
    EXPECT_TRUE(response.header("Proxy-Agent").isNull());
    EXPECT_EQ(proxy.connectTargets(), QStringList{QString("dav.vellomar.test:%1").arg(tls.url("x").port())});
}

// Names found by the system's resolver (here a private /etc/hosts) reach libcurl as the addresses
// it connects to, an IPv6 one among them: the server's name when it is reached directly, and only
// the proxy's when it is not.
TEST_F(CurlHttpClientTest, namesFoundOnTheirThreadsAreWhereTheConnectionGoes)
{
    if (QString unavailable; !IsolatedTestRun::runsHere(
            unavailable, {.files = {{"/etc/hosts", "127.0.0.1 localhost\n::1 dav.vellomar.test\n"
                                                   "127.0.0.1 dav.vellomar.test proxy.vellomar.test\n"}}})) {
        if (!unavailable.isEmpty())
            GTEST_SKIP() << unavailable.toStdString();
        return;
    }
    {
        const ScopedEnvironment variables({{"http_proxy", QByteArray()}, {"no_proxy", ""}});
        CurlHttpClient direct({}, clock, 30);
        server.script({{{created}}, {{created}}});
        QUrl url = server.url("/vellomar/R.json");
        url.setHost("dav.vellomar.test");
        for (int request = 0; request < 2; ++request) {
            const HttpResponse response = awaitTask(direct.send(HttpRequest{"PUT", url, {}, "{}"}));
            EXPECT_EQ(response.status, 201) << response.errorText.toStdString();
        }
        EXPECT_EQ(server.connections(), 1);
        ASSERT_EQ(server.received().size(), 2);
        EXPECT_TRUE(server.received()[0].head.contains("\r\nHost: dav.vellomar.test:"));
        EXPECT_EQ(direct.lookupThreadsRunning(), 0);
    }
    ScriptedServer proxy;
    QUrl proxyUrl = proxy.url({});
    proxyUrl.setHost("proxy.vellomar.test");
    const ScopedEnvironment variables({{"http_proxy", proxyUrl.toEncoded()}, {"no_proxy", ""}});
    CurlHttpClient proxied({}, clock, 30);
    proxy.script({{{created}}});
    const HttpResponse response = awaitTask(
        proxied.send(HttpRequest{"GET", QUrl("http://elsewhere.vellomar.test/vellomar/R.json"), {}, {}}));
    EXPECT_EQ(response.status, 201) << response.errorText.toStdString();
    ASSERT_EQ(proxy.received().size(), 1);
    EXPECT_TRUE(proxy.received()[0].head.startsWith(
        "GET http://elsewhere.vellomar.test/vellomar/R.json HTTP/1.1\r\n"));
}

// A name whose first addresses refuse connections: each gives way to the next at once, and the
// exchange reaches the live one.
TEST_F(CurlHttpClientTest, addressesThatRefuseGiveWayToTheNextAtOnce)
{
    if (QString unavailable; !IsolatedTestRun::runsHere(
            unavailable,
            {.files = {{"/etc/hosts", "127.0.0.1 localhost\n127.0.0.2 dav.vellomar.test\n"
                                      "127.0.0.3 dav.vellomar.test\n127.0.0.4 dav.vellomar.test\n"}},
             .ownNetwork = true})) {
        if (!unavailable.isEmpty())
            GTEST_SKIP() << unavailable.toStdString();
        return;
    }
    // Where the system's resolver put the live address first, this would show nothing.
    platform::HostLookup lookup(clock);
    QStringList found;
    lookup.lookUp("dav.vellomar.test", [&found](const auto& answer) { found = answer.addresses; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !found.isEmpty(); }, 10000));
    ASSERT_EQ(found, QStringList({"127.0.0.2", "127.0.0.3", "127.0.0.4"}));

    ScriptedServer server(QHostAddress("127.0.0.4"));
    server.script({{{created}}, {{created}}});
    QUrl url = server.url("/vellomar/R.json");
    url.setHost("dav.vellomar.test");
    for (int exchange = 0; exchange < 2; ++exchange) {
        auto pending = client.send(HttpRequest{"PUT", url, {}, "{}"});
        // libcurl would otherwise wait half its connect timeout before the next address.
        ASSERT_TRUE(QTest::qWaitFor([&] { return pending.isReady(); }, 10000));
        const HttpResponse response = awaitTask(std::move(pending));
        EXPECT_EQ(response.status, 201) << response.errorText.toStdString();
        // The next one finds no connection to keep.
        server.closeConnections();
        QTest::qWait(20);
    }
    EXPECT_EQ(server.connections(), 2);
}

// A SOCKS proxy under the server's own name, which no name server knows: the exchange waits for
// the name twice and ends at the first answer, which leaves the second with no one waiting.
TEST_F(CurlHttpClientTest, aProxyAndAServerUnderOneNameThatIsNotFoundFailOnce)
{
    if (QString unavailable; !IsolatedTestRun::runsHere(
            unavailable,
            // Nothing listens there: every lookup fails at once.
            {.files = {{"/etc/resolv.conf", "nameserver 127.0.0.9\n"}}, .ownNetwork = true})) {
        if (!unavailable.isEmpty())
            GTEST_SKIP() << unavailable.toStdString();
        return;
    }
    const ScopedEnvironment variables({{"all_proxy", "socks5://dav.test:1080"}, {"no_proxy", ""}});
    CurlHttpClient proxied({}, clock, 30);
    for (int exchange = 0; exchange < 2; ++exchange) {
        const HttpResponse response =
            awaitTask(proxied.send(HttpRequest{"GET", QUrl("https://dav.test/dav/R.json"), {}, {}}));
        EXPECT_EQ(response.failure, HttpFailure::unreachable);
        EXPECT_TRUE(response.errorText.startsWith("dav.test could not be looked up"))
            << response.errorText.toStdString();
    }
    QTest::qWait(20);
}

// Exchanges that end while their lookups wait for a thread let them go: none starts once a thread
// is free, so what it would have found cannot serve a later exchange in place of a lookup of
// its own.
TEST_F(CurlHttpClientTest, anExchangeThatEndsLetsGoOfTheLookupItWaitedFor)
{
    if (QString unavailable; !test::SilentNameServers::runsHereBriefly(
            unavailable, "127.0.0.1 localhost\n127.0.0.9 dav.vellomar.test\n")) {
        if (!unavailable.isEmpty())
            GTEST_SKIP() << unavailable.toStdString();
        return;
    }
    const test::SilentNameServers nameServers;
    ASSERT_TRUE(nameServers.isRunning());
    std::vector<QCoro::Task<HttpResponse>> ended;
    for (int name = 0; name < 4; ++name)
        ended.push_back(client.send(
            HttpRequest{"GET", QUrl(QString("https://push%1.vellomar.test/send").arg(name)), {}, {}}));
    QUrl url = server.url("/vellomar/R.json");
    url.setHost("dav.vellomar.test");
    ended.push_back(client.send(HttpRequest{"PUT", url, {}, "{}"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.lookupThreadsRunning() == 4; }, 10000));
    QTest::qWait(50);
    clock.advance(30);
    for (auto& task : ended)
        EXPECT_TRUE(awaitTask(std::move(task)).timedOut());
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.lookupThreadsRunning() == 0; }, 20000));
    QTest::qWait(50);

    QFile hosts("/etc/hosts");
    ASSERT_TRUE(hosts.open(QIODevice::WriteOnly | QIODevice::Truncate));
    hosts.write("127.0.0.1 localhost\n127.0.0.1 dav.vellomar.test\n");
    hosts.close();
    server.script({{{created}}});
    const HttpResponse response = awaitTask(client.send(HttpRequest{"PUT", url, {}, "{}"}));
    EXPECT_EQ(response.status, 201) << response.errorText.toStdString();
}

// Name servers that never answer: the lookups last minutes, the exchanges do not. Each ends at
// the bound for having its connection, or when the client closes, and lets its lookup go.
TEST_F(CurlHttpClientTest, anExchangeWhoseNameIsNeverFoundEndsAtItsBoundAndLetsTheLookupGo)
{
    if (QString unavailable; !test::SilentNameServers::runsHere(unavailable)) {
        if (!unavailable.isEmpty())
            GTEST_SKIP() << unavailable.toStdString();
        return;
    }
    const test::SilentNameServers nameServers;
    ASSERT_TRUE(nameServers.isRunning());
    auto pending = client.send(HttpRequest{"GET", QUrl("https://dav.vellomar.test/vellomar/R.json"), {}, {}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return nameServers.queriesReceived() > 0; }, 10000));
    clock.advance(29.9);
    const HttpResponse response = endedInAMoment(pending);
    EXPECT_TRUE(response.timedOut());
    EXPECT_EQ(response.errorText, "no connection within 30 s");
    EXPECT_EQ(client.lookupThreadsRunning(), 1);

    // More names than lookup threads: those that wait for one end with the client all the same.
    std::vector<QCoro::Task<HttpResponse>> waiting;
    for (int name = 0; name < 5; ++name)
        waiting.push_back(client.send(
            HttpRequest{"GET", QUrl(QString("https://push%1.vellomar.test/send").arg(name)), {}, {}}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.lookupThreadsRunning() == 4; }, 10000));
    client.close();
    for (auto& task : waiting)
        EXPECT_EQ(awaitTask(std::move(task)).failure, HttpFailure::closed);
    EXPECT_FALSE(client.hasExchangesUnderWay());
    EXPECT_EQ(client.lookupThreadsRunning(), 4);
}

} // namespace
