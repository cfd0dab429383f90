#include "platform/BuildConfig.h"
#include "support/AppHarness.h"
#include "support/IsolatedTestRun.h"
#include "support/LoopbackPushService.h"
#include "support/SilentNameServers.h"
#include "support/TestSecretService.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

using namespace std::chrono_literals;
using vellomar::test::AppHarness;
using vellomar::test::IsolatedTestRun;
using vellomar::test::logText;
using vellomar::test::SilentNameServers;
using vellomar::test::TestBrowser;
using vellomar::test::TestSecretService;

namespace {

// Two subscribed browsers whose push services have names that no name server ever answers for.
const QStringList silentEndpoints{QStringLiteral("https://push.vellomar.test/laptop"),
                                  QStringLiteral("https://updates.push.vellomar.test/phone")};
const TestBrowser browser{
    QByteArray::fromHex("919ba48edd00c35fa6c84401e13696593627407a485c67ae8f9d9137e7ae734c"),
    QByteArray::fromHex("691190c2ea907ccf3890177ff8f0d345")};

// How long the app is watched while alerts keep going out, and what its threads and descriptors
// may vary by meanwhile: pools that grow and shrink with the work, never a lookup per alert.
constexpr auto incidentLength = 150s;
constexpr int threadMargin = 6;
constexpr int descriptorMargin = 12;

// A SOCKS proxy on loopback that takes every connection and never answers, so that nothing but
// the app's own lookups decides how far an exchange gets.
class SilentProxy {
public:
    SilentProxy()
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (m_server.nextPendingConnection())
                ++m_connections;
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    int connections() const { return m_connections; }

private:
    QTcpServer m_server; // parent of the connections it took, which it holds open
    int m_connections = 0;
};

class SocksProxyEndToEndTest : public ::testing::TestWithParam<const char*> {};

// The real app behind `all_proxy` naming a SOCKS proxy that is handed the servers' addresses, its
// alerts going to push services whose names are never found: each alert ends at its 15 s bound,
// and its lookups go on for minutes. Every name is looked up on the app's own bounded lookups, never
// on one per alert: its threads and descriptors stay flat through the incident, and the emergency
// code and SIGTERM take effect at once.
TEST_P(SocksProxyEndToEndTest, threadsAndDescriptorsStayFlatWhilePushServicesAreNeverFound)
{
    if (QString unavailable; !SilentNameServers::runsHere(unavailable, {.timeLimit = 4min})) {
        if (!unavailable.isEmpty())
            GTEST_SKIP() << unavailable.toStdString();
        return;
    }
    const SilentNameServers nameServers;
    ASSERT_TRUE(nameServers.isRunning());
    const SilentProxy proxy;
    ASSERT_NE(proxy.port(), 0);
    AppHarness app;
    app.environment().insert(
        QStringLiteral("all_proxy"),
        QStringLiteral("%1://127.0.0.1:%2").arg(QLatin1String(GetParam())).arg(proxy.port()));
    app.setEmergencyCode(QStringLiteral("2468"));
    // Every still alerts: names are asked for every few seconds.
    app.setSetting(QStringLiteral("alertFrequency"), QStringLiteral("everyPhoto"));
    app.setCameraPhoto(qEnvironmentVariable("VELLOMAR_TEST_FIXTURES") + QStringLiteral("/astronaut.png"));
    QJsonArray subscriptions;
    for (const QString& endpoint : silentEndpoints)
        subscriptions.append(browser.subscription(endpoint, endpoint.section(QLatin1Char('/'), -1)));
    ASSERT_TRUE(app.setBrowserList(subscriptions));
    ASSERT_TRUE(app.startIncidentAlerting(2)) << app.lines().join('\n').toStdString();
    const QDeadlineTimer incidentEnd(incidentLength);

    // Measured from the first alert's end: by then the camera, the encoders and the first lookups
    // are under way.
    ASSERT_TRUE(
        app.waitForLine(logText(QStringLiteral("browser alert failed: no answer within 15 s")), 30000))
        << app.lines().join('\n').toStdString();
    const int threadsAtFirst = app.threadCount();
    const int descriptorsAtFirst = app.openDescriptors();
    int mostThreads = threadsAtFirst;
    int mostDescriptors = descriptorsAtFirst;
    while (!incidentEnd.hasExpired() && app.isRunning()) {
        QTest::qWait(1000);
        mostThreads = std::max(mostThreads, app.threadCount());
        mostDescriptors = std::max(mostDescriptors, app.openDescriptors());
    }
    std::printf("threads %d, at most %d; descriptors %d, at most %d; connections to the proxy %d\n",
                threadsAtFirst, mostThreads, descriptorsAtFirst, mostDescriptors, proxy.connections());
    ASSERT_TRUE(app.isRunning()) << app.lines().join('\n').toStdString();
    EXPECT_LE(mostThreads, threadsAtFirst + threadMargin);
    EXPECT_LE(mostDescriptors, descriptorsAtFirst + descriptorMargin);

    vellomar::test::expectCodeAndSignalTakeEffectAtOnce(app, QStringLiteral("2468"));
}

// socks:// is taken as SOCKS4; none of the three is told the server's name.
INSTANTIATE_TEST_SUITE_P(Schemes, SocksProxyEndToEndTest, ::testing::Values("socks", "socks4", "socks5"),
                         [](const auto& info) { return std::string(info.param); });

// The proxy and the cloud server under one name that no name server knows: each exchange looks the
// one name up twice, for the proxy and for the server, and both lookups fail at once. The app stays
// up through the exchanges that fail so, and ends cleanly.
TEST(SocksProxyEndToEndTest, aProxyUnderTheServersOwnNameThatIsNotFoundLeavesTheAppRunning)
{
    // Nothing listens on port 53 in the child's own network: every lookup is refused.
    if (QString unavailable; !IsolatedTestRun::runsHere(
            unavailable, {.files = {{QStringLiteral("/etc/resolv.conf"),
                                     "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n"}},
                          .ownNetwork = true})) {
        if (!unavailable.isEmpty())
            GTEST_SKIP() << unavailable.toStdString();
        return;
    }
    TestSecretService& secrets = TestSecretService::shared();
    ASSERT_TRUE(secrets.startKeyring());
    ASSERT_TRUE(secrets.storePassword(vellomar::build::appId, "owner", "app password"));
    AppHarness app;
    app.environment().insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), secrets.busAddress());
    app.environment().insert(QStringLiteral("all_proxy"), QStringLiteral("socks5://dav.test:1080"));
    app.setSetting(QStringLiteral("cloudServer"), QStringLiteral("https://dav.test/dav/"));
    app.setSetting(QStringLiteral("cloudAccount"), QStringLiteral("owner"));
    const auto log = [&app] {
        return (app.isRunning() ? "" : "the app has ended\n") + app.lines().join('\n').toStdString();
    };
    ASSERT_TRUE(app.start());
    // Arming reads the browser list from the server, and the armed app asks it for a disarm
    // request every few seconds.
    ASSERT_TRUE(app.armWithShortcut()) << log();
    ASSERT_TRUE(app.waitForLine(logText(QStringLiteral("dav.test could not be looked up")), 10000)) << log();
    QTest::qWait(10000);
    ASSERT_TRUE(app.isRunning()) << log();
    EXPECT_EQ(app.stop(), 0) << log();
}

} // namespace
