/*
 * Exercises the in-memory WebDAV test server through raw blocking sockets: ordinary method
 * handling, authorization, request and connection counts, and each fault it can be told to inject.
 * A Client writes hand-built HTTP/1.1 requests on one kept connection and reads each answer by its
 * Content-Length. Answers that never end are captured instead with readFor, and wholeChunks takes
 * them apart. Each test builds its own server, so stored files and faults never carry over. Faults
 * are set before the client connects, and where the server's own thread must catch up, the test
 * polls requestCount or connections() rather than sleeping.
 */
#include "support/MisbehavingWebDavServer.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

using vellomar::test::MisbehavingWebDavServer;
using namespace std::chrono_literals;

namespace {

// Status stays 0 when no whole answer arrives within the waits, which is how a stalled or held
// answer shows up.
struct Reply {
    int status = 0;
    QByteArray retryAfter;
    QByteArray body;
    int reads = 0; // how many pieces the answer came in
};

// One kept connection to the server, used the blocking way, as another client would.
class Client {
public:
    // Connects to the server's port on the loopback address and waits up to 5 s; a failed connect
    // is not reported here, and every later read then gives status 0.
    explicit Client(const MisbehavingWebDavServer& server)
    {
        m_socket.connectToHost(QHostAddress::LocalHost, quint16(server.url().port()));
        m_socket.waitForConnected(5000);
    }

    void write(const QByteArray& method, const QString& path, const QByteArray& body = {},
               const QByteArray& headers = {})
    {
        // The path is percent-encoded except for '/', so "a b.json" goes out as "a%20b.json";
        // Content-Length is always sent, even as 0, so the server can tell where each request ends
        // on the kept connection.
        m_socket.write(method + ' ' + QUrl::toPercentEncoding(path, "/") +
                       " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
                       "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        m_socket.waitForBytesWritten(5000);
    }

    // The server gives every answer a Content-Length: the head, then that many bytes.
    Reply read()
    {
        Reply reply;
        QByteArray received;
        std::optional<qsizetype> bodyStart;
        qint64 length = 0;
        // Stops once the body is complete, or when 5 s pass with no new bytes; each wake-up counts
        // as one read, which the trickle and junk tests use to tell whether an answer came in one
        // piece.
        while (!(bodyStart && received.size() - *bodyStart >= length) && m_socket.waitForReadyRead(5000)) {
            ++reply.reads;
            received += m_socket.readAll();
            const qsizetype headEnd = received.indexOf("\r\n\r\n");
            // The head is parsed only once, on the first read that holds "\r\n\r\n"; later reads
            // only add body bytes.
            if (bodyStart || headEnd < 0)
                continue;
            bodyStart = headEnd + 4;
            const QList<QByteArray> lines = received.left(headEnd).split('\n');
            // The status is the second word of the status line: "HTTP/1.1 201 Created" gives 201.
            reply.status = lines.first().split(' ').value(1).toInt();
            for (const QByteArray& line : lines.mid(1)) {
                const qsizetype colon = line.indexOf(':');
                // Names are lowered because HTTP header names are case-insensitive.
                const QByteArray name = line.left(colon).trimmed().toLower();
                if (name == "content-length")
                    length = line.mid(colon + 1).trimmed().toLongLong();
                else if (name == "retry-after")
                    reply.retryAfter = line.mid(colon + 1).trimmed();
            }
        }
        // A head that never completed, or a body short of its Content-Length, gives status 0 and
        // keeps only the read count.
        if (!bodyStart || received.size() - *bodyStart < length)
            return Reply{0, {}, {}, reply.reads};
        // Bytes past the body that came in the same read, such as junk, are dropped here and are
        // never seen by a later read.
        reply.body = received.mid(*bodyStart, length);
        return reply;
    }

    // Only for requests expected to get a complete answer; tests of held or stalled answers use
    // write and read apart.
    Reply send(const QByteArray& method, const QString& path, const QByteArray& body = {},
               const QByteArray& headers = {})
    {
        write(method, path, body, headers);
        return read();
    }

    // Exposed for tests that wait on the raw socket, read bytes that are no answer, or close it
    // themselves.
    QTcpSocket& socket() { return m_socket; }

private:
    QTcpSocket m_socket;
};

// Gives every href of a multistatus body in document order; it matches only elements written as
// <D:href>, so a listing with another prefix gives an empty list.
QStringList hrefs(const QByteArray& multistatus)
{
    QStringList found;
    static const QRegularExpression href(QStringLiteral("<D:href>([^<]*)</D:href>"));
    for (const auto& match : href.globalMatch(QString::fromUtf8(multistatus)))
        found << match.captured(1);
    return found;
}

// What arrives on `socket` within `wait`, and in how many pieces.
struct Arrival {
    QByteArray bytes;
    int reads = 0;
};

// Unlike Client::read, it never stops at the end of an answer: it collects everything until the
// deadline, so it suits answers without an end and bytes written after one.
Arrival readFor(QTcpSocket& socket, std::chrono::milliseconds wait)
{
    Arrival arrival;
    const QDeadlineTimer deadline(wait);
    // The remaining time shrinks on each pass, so the whole loop is bounded by `wait` however many
    // pieces arrive.
    while (!deadline.hasExpired() && socket.waitForReadyRead(int(deadline.remainingTime()))) {
        ++arrival.reads;
        arrival.bytes += socket.readAll();
    }
    return arrival;
}

// extensionBytes counts what follows ';' on the size line; data is the chunk's payload without its
// CRLF.
struct Chunk {
    qsizetype extensionBytes;
    QByteArray data;
};

// The whole chunks at the start of `coded`, a chunked body.
QList<Chunk> wholeChunks(const QByteArray& coded)
{
    QList<Chunk> chunks;
    qsizetype at = 0;
    for (;;) {
        // Each chunk is a size line, its data and a CRLF; the list stops at the first chunk not
        // yet whole, because a capture cut at a deadline usually ends mid-chunk.
        const qsizetype lineEnd = coded.indexOf("\r\n", at);
        if (lineEnd < 0)
            return chunks;
        const QByteArray line = coded.mid(at, lineEnd - at);
        const qsizetype semicolon = line.indexOf(';');
        bool isNumber = false;
        // With no ';', left(-1) gives the whole line. For a line "1;abcd" the size is hex 1 and
        // the extension is 6 - 1 - 1 = 4 bytes.
        const int size = line.left(semicolon).toInt(&isNumber, 16);
        const qsizetype dataStart = lineEnd + 2;
        // A size line that is not hex, or data and its CRLF not yet all received, ends the list.
        if (!isNumber || coded.size() < dataStart + size + 2)
            return chunks;
        EXPECT_EQ(coded.mid(dataStart + size, 2), "\r\n");
        chunks.append(Chunk{semicolon < 0 ? 0 : line.size() - semicolon - 1, coded.mid(dataStart, size)});
        at = dataStart + size + 2;
    }
}

// One request of the table and the status it must get.
struct Step {
    QByteArray method;
    QString path;
    QByteArray body;
    int status;
};

// Covers every method the server serves, in order, on one kept connection, so each answer must
// also leave the connection usable for the next request.
TEST(MisbehavingWebDavServerTest, servesTheWebDavMethodsOnOneKeptConnection)
{
    MisbehavingWebDavServer server;
    ASSERT_TRUE(server.isRunning());
    Client client(server);
    // Replacing a file gives 204, MKCOL on an existing path gives 405, a missing parent gives 409
    // for MKCOL and PUT alike, and an unserved method gives 405.
    const std::vector<Step> steps{
        {"PUT", "/vellomar/a b.json", "one", 201},
        {"PUT", "/vellomar/a b.json", "two", 204},
        {"GET", "/vellomar/missing.json", {}, 404},
        {"MKCOL", "/vellomar/r.assets/", {}, 201},
        {"MKCOL", "/vellomar/r.assets/", {}, 405},
        {"MKCOL", "/vellomar/a b.json", {}, 405},
        {"MKCOL", "/nowhere/r.assets/", {}, 409},
        {"PUT", "/vellomar/r.assets/photo.jpg", "jpeg", 201},
        {"PUT", "/vellomar/none.assets/photo.jpg", "jpeg", 409},
        {"DELETE", "/vellomar/gone.json", {}, 404},
        {"MOVE", "/vellomar/a b.json", {}, 405},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE((step.method + ' ' + step.path).toStdString());
        const Reply reply = client.send(step.method, step.path, step.body);
        EXPECT_EQ(reply.status, step.status);
        // Created and error answers must carry a body.
        if (step.status >= 400 || step.status == 201) {
            EXPECT_FALSE(reply.body.isEmpty()) << "a status page, as web servers send";
        }
    }
    const Reply got = client.send("GET", "/vellomar/a b.json");
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, "two");
    EXPECT_EQ(server.file("vellomar/r.assets/photo.jpg"), QByteArray("jpeg"));

    // A Depth 1 listing names the collection first, then its members; the space comes back as %20,
    // and a collection's href ends in '/'.
    const Reply listing = client.send("PROPFIND", "/vellomar/", {}, "Depth: 1\r\n");
    EXPECT_EQ(listing.status, 207);
    EXPECT_EQ(hrefs(listing.body),
              (QStringList{"/vellomar/", "/vellomar/a%20b.json", "/vellomar/r.assets/"}));
    EXPECT_EQ(hrefs(client.send("PROPFIND", "/vellomar/r.assets/", {}, "Depth: 0\r\n").body),
              QStringList{"/vellomar/r.assets/"});

    // Deleting the collection takes its photo with it, leaving only the JSON file.
    EXPECT_EQ(client.send("DELETE", "/vellomar/r.assets/").status, 204);
    EXPECT_EQ(server.pathsBelow(), QStringList{"vellomar/a b.json"});
    EXPECT_EQ(client.send("PROPFIND", "/vellomar/r.assets/", {}, "Depth: 1\r\n").status, 404);

    // Counts include refused requests and are matched against decoded paths. PUT: two on "a
    // b.json" and two photos gives 4. MKCOL on ".assets/": two on r.assets and one on nowhere
    // gives 3. "a b.json": two PUT, one MKCOL, one MOVE and one GET gives 5.
    EXPECT_EQ(server.requestCount("PUT"), 4);
    EXPECT_EQ(server.requestCount("MKCOL", "\\.assets/$"), 3);
    EXPECT_EQ(server.requestCount({}, "^/vellomar/a b\\.json$"), 5);
    // Everything above went over one connection.
    EXPECT_EQ(server.connections().accepted, 1);
}

// A file put by the test is served like any other, and its missing collection is created with it.
TEST(MisbehavingWebDavServerTest, filesPutByTheTestAreServedWithTheirCollections)
{
    MisbehavingWebDavServer server;
    server.putFile("vellomar/disarm-request.assets/photo.jpg", "jpeg");
    Client client(server);
    EXPECT_EQ(client.send("GET", "/vellomar/disarm-request.assets/photo.jpg").body, "jpeg");
    EXPECT_EQ(server.pathsBelow(),
              (QStringList{"vellomar/disarm-request.assets/", "vellomar/disarm-request.assets/photo.jpg"}));
    // file() gives nothing for a collection, even though the collection exists.
    EXPECT_EQ(server.file("vellomar/disarm-request.assets/"), std::nullopt);
}

// The test expects the first credential to be refused and the second to be served and to store the
// file.
TEST(MisbehavingWebDavServerTest, withAnAccountOnlyItsAuthorizationIsServed)
{
    MisbehavingWebDavServer server("owner", "secret");
    Client client(server);
    EXPECT_EQ(client.send("PUT", "/vellomar/x.json", "{}").status, 401);
    EXPECT_EQ(
        client.send("PUT", "/vellomar/x.json", "{}", "Authorization: Basic b3duZXI6d3Jvbmc=\r\n").status,
        401);
    EXPECT_EQ(
        client.send("PUT", "/vellomar/x.json", "{}", "Authorization: Basic b3duZXI6c2VjcmV0\r\n").status,
        201);
    EXPECT_EQ(server.file("vellomar/x.json"), QByteArray("{}"));
}

// Only PUTs on ".json" paths meet the fault; the photo PUT does not match, so it is served and
// does not use up one of the two times.
TEST(MisbehavingWebDavServerTest, anUnavailableAnswerCarriesTheRetryAfterForTheNextMatchingRequestsOnly)
{
    MisbehavingWebDavServer server;
    server.answerUnavailable({"PUT", "\\.json$", 2}, "99999999999");
    Client client(server);
    EXPECT_EQ(client.send("PUT", "/vellomar/photo.jpg", "jpeg").status, 201);
    for (int i = 0; i < 2; ++i) {
        const Reply refused = client.send("PUT", "/vellomar/x.json", "{}");
        EXPECT_EQ(refused.status, 503);
        // The Retry-After value is passed through exactly as given.
        EXPECT_EQ(refused.retryAfter, "99999999999");
    }
    // Refused PUTs store nothing.
    EXPECT_EQ(server.file("vellomar/x.json"), std::nullopt);
    EXPECT_EQ(client.send("PUT", "/vellomar/x.json", "{}").status, 201);
    // The two refused PUTs count alongside the served one.
    EXPECT_EQ(server.requestCount("PUT", "x\\.json"), 3);
}

// Two trickle rules: the first GET gets a replacement answer, and every PUT gets its own answer
// written slowly.
TEST(MisbehavingWebDavServerTest, aTrickledAnswerComesOneByteAtATimeAndTheConnectionGoesOn)
{
    MisbehavingWebDavServer server;
    server.trickle({"GET", {}, 1}, 5ms, MisbehavingWebDavServer::Answer{200, {}, "slow"});
    server.trickle({"PUT", {}, {}}, 5ms);
    Client client(server);
    const Reply given = client.send("GET", "/vellomar/x.json");
    EXPECT_EQ(given.status, 200);
    EXPECT_EQ(given.body, "slow");
    // The whole answer coming in one piece would need the reader to sleep for all of it.
    EXPECT_GT(given.reads, 1);

    // The request's own answer, trickled, while what it did is done at once.
    client.write("PUT", "/vellomar/x.json", "{}");
    // Waits for the stored file before reading, which shows that the PUT's effect lands at once
    // while its answer is still trickling.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.file("vellomar/x.json").has_value(); }, 5000));
    const Reply own = client.read();
    EXPECT_EQ(own.status, 201);
    EXPECT_GT(own.reads, 1);

    EXPECT_EQ(client.send("GET", "/vellomar/x.json").body, "{}");
    // Trickled answers leave the kept connection usable.
    EXPECT_EQ(server.connections().accepted, 1);
}

TEST(MisbehavingWebDavServerTest, aStalledRequestIsCountedAndNeverAnswered)
{
    MisbehavingWebDavServer server;
    server.stall({"GET", "disarm-request", 1});
    Client stalled(server);
    stalled.write("GET", "/vellomar/disarm-request.json");
    // The server counts a request only once it has arrived whole, so this wait shows that the
    // stall has begun.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requestCount("GET") == 1; }, 5000));
    EXPECT_FALSE(stalled.socket().waitForReadyRead(200));

    // Only the connection that met the fault hangs.
    Client other(server);
    // With its single time used up, the same request on a new connection gets the ordinary 404.
    EXPECT_EQ(other.send("GET", "/vellomar/disarm-request.json").status, 404);
}

// Two GETs are held; in each round the request must arrive, nothing may come back for 200 ms, and
// only the release lets the answer out.
TEST(MisbehavingWebDavServerTest, aHeldAnswerGoesOutOnlyOnceReleasedAndTheConnectionGoesOn)
{
    MisbehavingWebDavServer server;
    server.putFile("vellomar/x.json", "{}");
    server.hold({"GET", {}, 2});
    Client client(server);
    // Answers held after a release wait for the next one.
    for (int release = 0; release < 2; ++release) {
        SCOPED_TRACE(release);
        client.write("GET", "/vellomar/x.json");
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.requestCount("GET") == release + 1; }, 5000));
        EXPECT_FALSE(client.socket().waitForReadyRead(200));
        server.releaseHeldAnswers();
        const Reply released = client.read();
        EXPECT_EQ(released.status, 200);
        EXPECT_EQ(released.body, "{}");
    }
    // The third GET exceeds the rule's two times, so it is answered at once.
    EXPECT_EQ(client.send("GET", "/vellomar/x.json").status, 200);
    EXPECT_EQ(server.connections().accepted, 1);
}

TEST(MisbehavingWebDavServerTest, junkFollowsTheAnswerOnTheKeptConnectionWhichGoesOn)
{
    MisbehavingWebDavServer server;
    const QByteArray junk = "\r\n\r\njunk\r\n";
    // The junk follows 50 ms later, so it arrives after the answer and in a read of its own.
    server.junkAfterAnswer({"GET", {}, 1}, 50ms, junk);
    Client client(server);
    const Reply answered = client.send("GET", "/vellomar/");
    EXPECT_EQ(answered.status, 200);
    EXPECT_EQ(answered.reads, 1) << "the junk came with the answer";
    // The junk arrives on its own, and the server keeps the connection open.
    EXPECT_EQ(readFor(client.socket(), 300ms).bytes, junk);
    EXPECT_EQ(client.socket().state(), QAbstractSocket::ConnectedState);

    EXPECT_EQ(client.send("GET", "/vellomar/").status, 200);
    // The rule applied once, so the second answer has nothing after it.
    EXPECT_EQ(readFor(client.socket(), 100ms).bytes, QByteArray());
    EXPECT_EQ(server.connections().accepted, 1);
}

// Whether a connection stalls depends on the switch at the moment it is accepted, not on when its
// request comes.
TEST(MisbehavingWebDavServerTest, connectionsAcceptedWhileNewOnesStallAreNeverAnsweredAndOthersAre)
{
    MisbehavingWebDavServer server;
    // Answered, so surely accepted before the switch.
    Client before(server);
    EXPECT_EQ(before.send("GET", "/vellomar/").status, 200);
    server.stallNewConnections(true);
    Client during(server);
    during.write("GET", "/vellomar/");
    // A count of 2 proves that the second connection's request arrived, and so that it was
    // accepted while the switch was on.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requestCount("GET") == 2; }, 5000));
    // A connection accepted before the switch is still answered while it is on.
    EXPECT_EQ(before.send("GET", "/vellomar/").status, 200);

    server.stallNewConnections(false);
    Client after(server);
    EXPECT_EQ(after.send("GET", "/vellomar/").status, 200);
    // Turning the switch off does not revive the stalled connection.
    EXPECT_FALSE(during.socket().waitForReadyRead(100));
    EXPECT_EQ(during.socket().state(), QAbstractSocket::ConnectedState);
    // All three are open: before, during and after.
    EXPECT_EQ(server.connections().open, 3);
}

// The listing of r.assets gives itself, its one file and 3 invented names, 5 in all; the root
// listing does not match the pattern and gives only itself and r.assets/.
TEST(MisbehavingWebDavServerTest, aListingNamesTheExtraMembersBesidesWhatItHolds)
{
    MisbehavingWebDavServer server;
    server.putFile("vellomar/r.assets/kept.jpg", "jpeg");
    server.listExtraMembers({"PROPFIND", "r\\.assets", {}}, 3);
    Client client(server);
    const QStringList listed = hrefs(client.send("PROPFIND", "/vellomar/r.assets/", {}, "Depth: 1\r\n").body);
    EXPECT_EQ(listed.size(), 5);
    EXPECT_TRUE(listed.contains("/vellomar/r.assets/kept.jpg"));
    EXPECT_EQ(hrefs(client.send("PROPFIND", "/vellomar/", {}, "Depth: 1\r\n").body).size(), 2);
}

TEST(MisbehavingWebDavServerTest, countsConnectionsAcceptedOpenAndMostOpenAtOnce)
{
    MisbehavingWebDavServer server;
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<Client>(server));
        EXPECT_EQ(clients.back()->send("GET", "/vellomar/").status, 200);
    }
    clients.pop_back();
    clients.pop_back();
    // Destroying a Client closes its socket; the server notices on its own thread, hence the wait.
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.connections().open == 1; }, 5000));
    const MisbehavingWebDavServer::Connections counted = server.connections();
    EXPECT_EQ(counted.accepted, 3);
    // mostOpen keeps the peak of 3 after two of them closed.
    EXPECT_EQ(counted.mostOpen, 3);
}

TEST(MisbehavingWebDavServerTest, answersWithoutAnEndGoOnUntilTheFaultsAreCleared)
{
    const QByteArray interim = "HTTP/1.1 100 Continue\r\n\r\n";
    const struct {
        const char* name;
        std::function<void(MisbehavingWebDavServer&)> fault;
        std::function<void(const Arrival&)> check;
    } cases[] = {
        {"padded chunks",
         [](MisbehavingWebDavServer& server) {
             server.pad({"PUT", {}, {}});
         },
         [](const Arrival& arrival) {
             // The head must end before the padding starts.
             const qsizetype headEnd = arrival.bytes.indexOf("\r\n\r\n");
             ASSERT_GT(headEnd, 0);
             const QByteArray head = arrival.bytes.left(headEnd);
             EXPECT_TRUE(head.startsWith("HTTP/1.1 200 OK\r\n"));
             EXPECT_TRUE(head.contains("\r\nTransfer-Encoding: chunked"));
             EXPECT_FALSE(head.contains("Content-Length"));
             // About 1 MB/s, yet only a body byte in every 60 KiB.
             EXPECT_GT(arrival.bytes.size(), 100 * 1000);
             const QList<Chunk> chunks = wholeChunks(arrival.bytes.mid(headEnd + 4));
             EXPECT_GE(chunks.size(), 2);
             for (const Chunk& chunk : chunks) {
                 EXPECT_EQ(chunk.data.size(), 1);
                 // 60 KiB is 61,440 bytes of extension per body byte.
                 EXPECT_GE(chunk.extensionBytes, 60 * 1024);
             }
         }},
        {"100 Continue again and again",
         [](MisbehavingWebDavServer& server) {
             server.continueForever({"PUT", {}, {}}, 10ms);
         },
         [&interim](const Arrival& arrival) {
             // At 10 ms over 200 ms, about 20 interim answers are expected; at least 5 are
             // required, and nothing else may appear between them.
             EXPECT_GE(arrival.bytes.size() / interim.size(), 5);
             EXPECT_EQ(arrival.bytes, interim.repeated(arrival.bytes.size() / interim.size()));
         }},
        {"a body that only the close would end",
         [](MisbehavingWebDavServer& server) {
             server.trickleUntilClose({"PUT", {}, {}}, 10ms);
         },
         [](const Arrival& arrival) {
             // The head carries no header lines at all, so neither a length nor chunks bound the
             // body.
             const QByteArray head = "HTTP/1.1 200 OK\r\n\r\n";
             ASSERT_TRUE(arrival.bytes.startsWith(head));
             const QByteArray body = arrival.bytes.mid(head.size());
             EXPECT_GE(body.size(), 5);
             EXPECT_EQ(body, QByteArray(body.size(), 'x'));
             // More than two reads shows the bytes came one at a time, not in a burst.
             EXPECT_GT(arrival.reads, 2);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server per case, so each case's fault and counts start fresh.
        MisbehavingWebDavServer server;
        c.fault(server);
        Client client(server);
        client.write("PUT", "/vellomar/x.json", "{}");
        c.check(readFor(client.socket(), 200ms));
        // After 200 ms of an endless answer, the connection must still be open.
        EXPECT_EQ(client.socket().state(), QAbstractSocket::ConnectedState);
        EXPECT_EQ(server.requestCount("PUT"), 1);

        // Clearing the faults has to end the endless answer by closing its connection, which the
        // client sees as a disconnect.
        server.clearFaults();
        EXPECT_TRUE(client.socket().waitForDisconnected(5000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return server.connections().open == 0; }, 5000));
        EXPECT_EQ(server.connections().accepted, 1);
    }
}

// Three endless answers run at once, each picked by its path; the first bytes of each must arrive
// before the clients leave.
TEST(MisbehavingWebDavServerTest, anEndlessAnswerEndsWhenItsClientLeavesAndTheServerStopsWhileOthersRun)
{
    auto server = std::make_unique<MisbehavingWebDavServer>();
    // An empty method applies the fault to any method whose path matches.
    server->pad({{}, "padded", {}});
    server->continueForever({{}, "continued", {}}, 10ms);
    server->trickleUntilClose({{}, "cut", {}}, 10ms);
    std::vector<std::unique_ptr<Client>> clients;
    for (const char* name : {"padded", "continued", "cut"}) {
        clients.push_back(std::make_unique<Client>(*server));
        clients.back()->write("GET", QStringLiteral("/vellomar/%1.json").arg(name));
        ASSERT_TRUE(clients.back()->socket().waitForReadyRead(5000)) << name;
    }
    // One leaves with the answer still pouring in, which resets the connection; one closes it.
    clients[0]->socket().abort();
    clients[1]->socket().disconnectFromHost();
    // Both departures must end their connections on the server, leaving only the trickling one.
    EXPECT_TRUE(QTest::qWaitFor([&] { return server->connections().open == 1; }, 5000));

    // Destroying the server while an answer is still trickling must close that connection as well.
    server.reset();
    EXPECT_TRUE(clients[2]->socket().waitForDisconnected(5000));
}

} // namespace
