#include "remote/WebPushSender.h"
#include "platform/linux/http/CurlHttpClient.h"
#include "remote/WebPushCrypto.h"
#include "support/FakeCloudDatabase.h"
#include "support/LogCapture.h"
#include "support/LoopbackPushService.h"
#include "support/ManualClock.h"
#include "support/StallingPushService.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>

#include <gtest/gtest.h>

using namespace vellomar;
using platform::CloudErrorCode;
using platform::CloudRecord;
using test::FakeCloudDatabase;
using WebPushCrypto::base64URLEncode;

namespace {

const QString subject = QStringLiteral("mailto:alerts@example.net");
const QByteArray userAgentKey =
    QByteArray::fromHex("0c5b9d7a1e4f3a2b8c6d5e4f3a2b1c0d9e8f7a6b5c4d3e2f1a0b9c8d7e6f5a41");
const QByteArray auth = QByteArray::fromHex("0102030405060708090a0b0c0d0e0f10");
// Its list entry's keys are valid unless a test replaces them.
const test::TestBrowser browser{userAgentKey, auth};

// The header names of a request in the order sent, lower-cased, and their values.
QStringList headerNames(const QJsonObject& request)
{
    const QJsonArray raw = request["headers"].toArray();
    QStringList names;
    for (qsizetype i = 0; i < raw.size(); i += 2)
        names << raw[i].toString().toLower();
    return names;
}

QString header(const QJsonObject& request, const QString& name)
{
    const QJsonArray raw = request["headers"].toArray();
    for (qsizetype i = 0; i + 1 < raw.size(); i += 2) {
        if (raw[i].toString().compare(name, Qt::CaseInsensitive) == 0)
            return raw[i + 1].toString();
    }
    return {};
}

// A client for the push services, trusting `authorities` besides the system's.
std::shared_ptr<platform::HttpClient> pushClient(const QList<QSslCertificate>& authorities,
                                                 platform::Clock& clock)
{
    return std::make_shared<platform::CurlHttpClient>(authorities, clock, 15);
}

bool runUntil(const std::function<bool()>& done, int milliseconds = 10000)
{
    QDeadlineTimer deadline(milliseconds);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    return done();
}

class WebPushSenderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { service = std::make_unique<test::LoopbackPushService>(); }
    static void TearDownTestSuite() { service.reset(); }

    void SetUp() override
    {
        if (!service->isRunning())
            GTEST_FAIL() << "the loopback push service did not start (openssl and node are needed)";
        received = service->requests().size();
    }

    IncidentInfo incident() const
    {
        return IncidentInfo{QStringLiteral("6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8"), TriggerKind::power,
                            QDateTime::fromMSecsSinceEpoch(1767268800123, Qt::UTC),
                            QStringLiteral("Owner's \"Laptop\""), PowerStatus{}};
    }

    // Sends and runs the event loop until the send has returned.
    void sendAndWait()
    {
        QCoro::Task<> sending = sender.send(incident());
        ASSERT_TRUE(runUntil([&sending] { return sending.isReady(); }));
    }

    std::vector<QJsonObject> newRequests() const
    {
        const std::vector<QJsonObject>& all = service->requests();
        return {all.begin() + qsizetype(received), all.end()};
    }

    QStringList pushLog() const { return logs.messages(QStringLiteral("web-push")); }

    static inline std::unique_ptr<test::LoopbackPushService> service;
    std::size_t received = 0;
    test::LogCapture logs;
    test::ManualClock clock;
    FakeCloudDatabase database;
    WebPushSender sender{database,
                         clock,
                         pushClient(service ? service->certificates() : QList<QSslCertificate>{}, clock),
                         {subject}};
};

TEST_F(WebPushSenderTest, eachBrowserGetsOneEncryptedSignedPostAndItsAnswerIsLogged)
{
    QJsonObject padded = browser.subscription(service->url("/status/201/firefox"), "Firefox");
    padded["auth"] = padded["auth"].toString() + "==";
    database.putRecord(
        test::browserListRecord({padded, browser.subscription(service->url("/status/410/gone"))}));
    sendAndWait();

    const std::vector<QJsonObject> requests = newRequests();
    ASSERT_EQ(requests.size(), 2u);
    QJsonArray messages;
    QJsonArray tokens;
    for (const QJsonObject& request : requests) {
        EXPECT_EQ(request["method"].toString(), QStringLiteral("POST"));
        const QStringList names = headerNames(request);
        const QStringList ours{"authorization", "content-encoding", "content-type", "ttl", "urgency"};
        qsizetype previous = -1;
        for (const QString& name : ours) {
            EXPECT_GT(names.indexOf(name), previous)
                << name.toStdString() << " in " << names.join(' ').toStdString();
            previous = names.indexOf(name);
        }
        EXPECT_EQ(header(request, "Content-Encoding"), QStringLiteral("aes128gcm"));
        EXPECT_EQ(header(request, "Content-Type"), QStringLiteral("application/octet-stream"));
        EXPECT_EQ(header(request, "TTL"), QStringLiteral("3600"));
        EXPECT_EQ(header(request, "Urgency"), QStringLiteral("high"));
        messages.append(QJsonObject{{"userAgentPrivateKey", base64URLEncode(userAgentKey)},
                                    {"auth", base64URLEncode(auth)},
                                    {"body", request["body"]}});
        tokens.append(header(request, "Authorization"));
    }

    const QJsonObject answer = test::askWebPushPeer({{"messages", messages}, {"tokens", tokens}});
    ASSERT_FALSE(answer.contains("peerError")) << answer["peerError"].toString().toStdString();
    const QByteArray expectedPayload =
        R"({"v":1,"type":"incident","trigger":"power","at":1767268800123,)"
        R"("incident":"6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8","device":"Owner's \"Laptop\""})";
    for (qsizetype i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const QJsonObject message = answer["messages"].toArray()[i].toObject();
        ASSERT_FALSE(message.contains("error")) << message["error"].toString().toStdString();
        EXPECT_EQ(WebPushCrypto::base64URLDecode(message["payload"].toString()), expectedPayload);
        const QJsonObject token = answer["tokens"].toArray()[i].toObject();
        EXPECT_TRUE(token["valid"].toBool());
        EXPECT_EQ(token["claims"]["aud"].toString(), service->url(""));
        EXPECT_EQ(token["claims"]["sub"].toString(), subject);
        EXPECT_EQ(token["claims"]["exp"].toInteger(), clock.now().toSecsSinceEpoch() + 43200);
    }

    QStringList lines = pushLog();
    lines.sort();
    EXPECT_EQ(lines, (QStringList{"1 browser(s) for alerts", "browser alerted (Firefox)",
                                  "push service answered 410 for browser"}
                          .replaceInStrings("1 browser", "2 browser")));
    EXPECT_EQ(sender.devices().size(), 2u);
}

TEST_F(WebPushSenderTest, everyMessageHasItsOwnSaltAndEphemeralKey)
{
    database.putRecord(test::browserListRecord(
        {browser.subscription(service->url("/a")), browser.subscription(service->url("/b"))}));
    sendAndWait();
    clock.advance(60);
    sendAndWait();
    const std::vector<QJsonObject> requests = newRequests();
    ASSERT_EQ(requests.size(), 4u);
    QSet<QByteArray> salts;
    QSet<QByteArray> keys;
    for (const QJsonObject& request : requests) {
        const QByteArray body = *WebPushCrypto::base64URLDecode(request["body"].toString());
        salts.insert(body.first(16));
        keys.insert(body.sliced(21, 65));
    }
    EXPECT_EQ(salts.size(), 4);
    EXPECT_EQ(keys.size(), 4);
    EXPECT_EQ(database.fetchedNames.size(), 1); // the list is loaded once, not per alert
}

TEST_F(WebPushSenderTest, unusableBrowserFailsWithoutARequestAndTheOthersAreStillAlerted)
{
    QJsonObject badAuth = browser.subscription(service->url("/status/201/bad-auth"), "bad auth");
    badAuth["auth"] = "not*base64";
    QJsonObject badPoint = browser.subscription(service->url("/status/201/bad-point"), "bad point");
    badPoint["p256dh"] = base64URLEncode(QByteArray(65, '\x04'));
    QJsonObject httpAndBadKey = browser.subscription(QStringLiteral("http://127.0.0.1:9/push"), "http");
    httpAndBadKey["vapidPrivate"] = base64URLEncode(QByteArray(32, '\0'));
    database.putRecord(
        test::browserListRecord({browser.subscription("", "empty endpoint"), badAuth, httpAndBadKey, badPoint,
                                 browser.subscription(service->url("/status/201/good"), "good")}));
    sendAndWait();

    const std::vector<QJsonObject> requests = newRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["path"].toString(), QStringLiteral("/status/201/good"));
    // The deliveries run side by side, so their lines come in any order.
    QStringList failures = logs.messages(QStringLiteral("web-push"), platform::LogLevel::error);
    failures.sort();
    EXPECT_EQ(failures, (QStringList{"browser alert failed: badEndpoint", "browser alert failed: badKey",
                                     "browser alert failed: badKey", "browser alert failed: badKey"}));
    EXPECT_TRUE(pushLog().contains("browser alerted (good)"));
}

TEST_F(WebPushSenderTest, pushServiceThatNeverAnswersTimesOutAfterFifteenSeconds)
{
    database.putRecord(test::browserListRecord({browser.subscription(service->url("/silent/1"), "slow")}));
    QCoro::Task<> sending = sender.send(incident());
    ASSERT_TRUE(service->waitForRequests(received + 1));
    clock.advance(14.9);
    runUntil([] { return false; }, 100);
    EXPECT_FALSE(sending.isReady());
    clock.advance(0.1);
    ASSERT_TRUE(runUntil([&sending] { return sending.isReady(); }));
    EXPECT_EQ(logs.messages(QStringLiteral("web-push"), platform::LogLevel::error),
              QStringList{"browser alert failed: no answer within 15 s"});
}

// A push service that takes the message and then answers one byte at a time, as the test
// writes them.
class TricklingPushService {
public:
    TricklingPushService()
    {
        m_server.setSslConfiguration(m_authority.serverConfiguration());
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost));
        QObject::connect(&m_server, &QTcpServer::pendingConnectionAvailable, [this] {
            m_connection = qobject_cast<QSslSocket*>(m_server.nextPendingConnection());
            QObject::connect(m_connection, &QIODevice::readyRead, m_connection,
                             [this] { m_received += m_connection->readAll(); });
        });
    }

    QString url() const { return QStringLiteral("https://127.0.0.1:%1/push").arg(m_server.serverPort()); }
    QList<QSslCertificate> certificates() const { return m_authority.certificates(); }
    bool hasRequest() const { return m_received.contains("\r\n\r\n"); }
    void write(const QByteArray& bytes)
    {
        m_connection->write(bytes);
        m_connection->flush();
    }

private:
    test::TestCertificateAuthority m_authority;
    QSslServer m_server;
    QPointer<QSslSocket> m_connection;
    QByteArray m_received;
};

// The alert has its own end, 15 s after the POST, whatever the service keeps sending: a byte a
// second completes no line of the head, so nothing moves for the client either; a whole line
// every 3 s keeps the client's idle end away, and only the alert's own end is left to stop it.
TEST_F(WebPushSenderTest, aTricklingPushServiceIsCutOffFifteenSecondsAfterThePost)
{
    const QByteArray status = "HTTP/1.1 201 Created\r\n";
    const struct {
        const char* name;
        std::function<QByteArray(int second)> bytesAt;
    } trickles[] = {
        {"a byte a second", [&status](int second) { return status.mid(second, 1); }},
        {"a line of the head every 3 s",
         [&status](int second) {
             return second == 0 ? status : second % 3 == 0 ? QByteArray("X-Queued: 1\r\n") : QByteArray();
         }},
    };
    for (const auto& trickle : trickles) {
        SCOPED_TRACE(trickle.name);
        logs.clear();
        TricklingPushService trickling;
        database.putRecord(test::browserListRecord({browser.subscription(trickling.url(), "trickling")}));
        WebPushSender trusting{database, clock, pushClient(trickling.certificates(), clock), {subject}};
        QCoro::Task<> sending = trusting.send(incident());
        ASSERT_TRUE(runUntil([&trickling] { return trickling.hasRequest(); }));

        for (int second = 0; second < 15; ++second) {
            trickling.write(trickle.bytesAt(second));
            runUntil([] { return false; }, 20);
            clock.advance(second < 14 ? 1 : 0.9);
        }
        EXPECT_FALSE(sending.isReady());
        clock.advance(0.1);
        ASSERT_TRUE(runUntil([&sending] { return sending.isReady(); }));
        EXPECT_EQ(logs.messages(QStringLiteral("web-push"), platform::LogLevel::error),
                  QStringList{"browser alert failed: no answer within 15 s"});
    }
}

// A service that stalls one connection, at TCP or in the TLS handshake, loses that alert alone:
// the connection goes with it, and the next alerts open a new one.
TEST_F(WebPushSenderTest, aServiceThatStalledAConnectionGetsTheNextAlerts)
{
    using Stall = test::StallingPushService::Stall;
    test::StallingPushService atTcp(Stall::atTcp);
    test::StallingPushService inHandshake(Stall::inTlsHandshake);
    ASSERT_TRUE(atTcp.isRunning() && inHandshake.isRunning());
    database.putRecord(test::browserListRecord({browser.subscription(atTcp.url("tcp"), "tcp"),
                                                browser.subscription(inHandshake.url("tls"), "tls")}));
    WebPushSender alerting{
        database, clock, pushClient(atTcp.certificates() + inHandshake.certificates(), clock), {subject}};

    // Alerts a minute apart, as an incident's stills bring them.
    for (int alert = 0; alert < 3; ++alert) {
        SCOPED_TRACE(alert);
        QCoro::Task<> sending = alerting.send(incident());
        for (int second = 0; second < 20 && !sending.isReady(); ++second) {
            runUntil([] { return false; }, 20);
            clock.advance(1);
        }
        ASSERT_TRUE(runUntil([&sending] { return sending.isReady(); }));
        clock.advance(60);
    }
    EXPECT_EQ(atTcp.requestsAnswered(), 2);
    EXPECT_EQ(inHandshake.requestsAnswered(), 2);
    EXPECT_EQ(logs.messages(QStringLiteral("web-push"), platform::LogLevel::error),
              QStringList({"browser alert failed: no answer within 15 s",
                           "browser alert failed: no answer within 15 s"}));
    EXPECT_EQ(pushLog().filter("browser alerted").size(), 4);
}

TEST_F(WebPushSenderTest, transportFailureAndUntrustedServiceAreLoggedAsFailedAlerts)
{
    // Nothing listens on port 1; the second sender does not trust the service's authority.
    database.putRecord(test::browserListRecord(
        {browser.subscription(QStringLiteral("https://127.0.0.1:1/push"), "closed")}));
    sendAndWait();
    database.putRecord(
        test::browserListRecord({browser.subscription(service->url("/status/201/untrusted"), "untrusted")}));
    WebPushSender trustingOthers{database, clock, pushClient({}, clock), {subject}};
    QCoro::Task<> sending = trustingOthers.send(incident());
    ASSERT_TRUE(runUntil([&sending] { return sending.isReady(); }));

    const QStringList failures = logs.messages(QStringLiteral("web-push"), platform::LogLevel::error);
    ASSERT_EQ(failures.size(), 2) << failures.join('\n').toStdString();
    EXPECT_TRUE(failures[0].startsWith("browser alert failed: ")) << failures[0].toStdString();
    EXPECT_TRUE(failures[1].startsWith("browser alert failed: ")) << failures[1].toStdString();
    EXPECT_TRUE(newRequests().empty());
}

TEST_F(WebPushSenderTest, browserListLoadsFromItsRecordAndSurvivesAnUnreachableDatabase)
{
    // No record: no browsers, silently, and a send returns without a request.
    QCoro::Task<> load = sender.loadDevices();
    EXPECT_TRUE(sender.isLoaded());
    EXPECT_TRUE(sender.devices().empty());
    EXPECT_TRUE(pushLog().isEmpty());
    sendAndWait();
    EXPECT_EQ(database.fetchedNames.size(), 1);

    // A record without a text under "devices" holds no browsers.
    CloudRecord numbers(QStringLiteral("WebPushDevices"), QStringLiteral("web-push-devices"));
    numbers.setValue(QStringLiteral("devices"), qint64(3));
    database.putRecord(numbers);
    sender.loadDevices();
    EXPECT_EQ(pushLog(), QStringList{"0 browser(s) for alerts"});

    // A failed fetch keeps the earlier list.
    database.putRecord(test::browserListRecord({browser.subscription(service->url("/x"), "kept")}));
    sender.loadDevices();
    database.fetchErrors.push_back(FakeCloudDatabase::error(CloudErrorCode::networkUnavailable));
    sender.loadDevices();
    EXPECT_EQ(pushLog().last(), QStringLiteral("browser list unavailable: fake error 3"));
    ASSERT_EQ(sender.devices().size(), 1u);
    EXPECT_EQ(sender.devices()[0].label, QStringLiteral("kept"));
}

TEST_F(WebPushSenderTest, aLongListIsCutToItsFirstBrowsersAndWhatIsLeftOutIsLoggedOnce)
{
    QJsonArray list;
    for (std::size_t i = 0; i < WebPushSender::maxDevices + 3; ++i)
        list.append(browser.subscription(service->url(QStringLiteral("/%1").arg(i)), QString::number(i)));
    database.putRecord(test::browserListRecord(list));
    sender.loadDevices();
    EXPECT_EQ(database.fetchedKeys, std::vector<std::optional<QStringList>>{QStringList{"devices"}});
    ASSERT_EQ(sender.devices().size(), 32u);
    EXPECT_EQ(sender.devices().back().label, QStringLiteral("31"));
    EXPECT_EQ(pushLog(),
              (QStringList{"32 browser(s) for alerts", "3 browser(s) beyond the first 32 left out"}));

    sendAndWait();
    EXPECT_EQ(newRequests().size(), 32u);
}

TEST_F(WebPushSenderTest, sendLoadsAgainWhileNoLoadHasEndedWell)
{
    database.fetchErrors.push_back(FakeCloudDatabase::error(CloudErrorCode::networkUnavailable));
    sender.loadDevices();
    EXPECT_FALSE(sender.isLoaded());
    database.putRecord(test::browserListRecord({browser.subscription(service->url("/late"))}));
    sendAndWait();
    EXPECT_EQ(database.fetchedNames.size(), 2);
    EXPECT_EQ(newRequests().size(), 1u);
}

TEST(WebPushSenderDecodeTest, eachElementIsDecodedOnItsOwn)
{
    const QJsonObject good = browser.subscription("https://push.example.net/1", "Firefox");
    QJsonObject missingAuth = good;
    missingAuth.remove("auth");
    QJsonObject extraWithoutLabel = good;
    extraWithoutLabel.remove("label");
    extraWithoutLabel.insert("createdAt", 1700000000);
    QJsonObject nullLabel = good;
    nullLabel["label"] = QJsonValue::Null;
    QJsonObject numericLabel = good;
    numericLabel["label"] = 7;
    QJsonObject numericEndpoint = good;
    numericEndpoint["endpoint"] = 443;

    const auto decode = [](const QJsonValue& list) {
        return WebPushSender::decodeDevices(QString::fromUtf8(list.isArray()
                                                                  ? QJsonDocument(list.toArray()).toJson()
                                                                  : QJsonDocument(list.toObject()).toJson()));
    };
    const std::vector<WebPushDevice> two =
        decode(QJsonArray{good, missingAuth, "bare string", extraWithoutLabel});
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].label, QStringLiteral("Firefox"));
    EXPECT_EQ(two[0].endpoint, QStringLiteral("https://push.example.net/1"));
    EXPECT_EQ(two[1].label, std::nullopt);

    EXPECT_EQ(decode(QJsonArray{nullLabel, numericLabel, numericEndpoint, good, good}).size(), 3u);
    EXPECT_TRUE(decode(good).empty());
    EXPECT_TRUE(WebPushSender::decodeDevices(QStringLiteral("not json")).empty());
    EXPECT_TRUE(WebPushSender::decodeDevices(QString()).empty());
}

} // namespace
