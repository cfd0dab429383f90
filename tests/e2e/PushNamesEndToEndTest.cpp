#include "support/AppHarness.h"
#include "support/LoopbackPushService.h"
#include "support/SilentNameServers.h"
#include "support/SystemTrustStore.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

using namespace std::chrono_literals;
using vellomar::test::AppHarness;
using vellomar::test::LoopbackPushService;
using vellomar::test::SilentNameServers;
using vellomar::test::SystemTrustStore;
using vellomar::test::TestBrowser;

namespace {

// Push services whose names no name server ever answers for, and one whose name the run's own
// hosts file gives. It comes last in the list, so that its lookups queue behind theirs.
const QStringList silentEndpoints{QStringLiteral("https://push.vellomar.test/laptop"),
                                  QStringLiteral("https://updates.push.vellomar.test/phone"),
                                  QStringLiteral("https://relay.vellomar.test/tablet")};
const QString answeringHost = QStringLiteral("alerts.vellomar.test");

// One set of keys for every browser: nobody here reads the alerts.
const TestBrowser browser{
    QByteArray::fromHex("402b927e09cfb6c2aa997f68da26af6b8338d1ce3b9447de397b1018da467ed5"),
    QByteArray::fromHex("f6cd165f65e1a18ca297a27ecb1cd485")};

// With an alert a minute, the first three come within 2 min of the first still.
constexpr int alertsAwaited = 3;
constexpr auto alertInterval = 60s;

// The real app alerting four browsers once a minute, three of them at push services that are never
// found: each alert to them ends at its 15 s bound while its lookups go on for minutes, and the
// next alert asks for the same names again. The fourth browser's service is found at once and
// must have every alert; the silent names never hold more than a lookup each.
TEST(PushNamesEndToEndTest, silentPushNamesAskedForAgainNeverKeepAnAnsweringBrowserFromItsAlerts)
{
    if (QString unavailable; !SilentNameServers::runsHere(
            unavailable, {.files = {{QStringLiteral("/etc/hosts"),
                                     "127.0.0.1 localhost\n127.0.0.1 " + answeringHost.toLatin1() + '\n'}},
                          .timeLimit = 4min})) {
        if (!unavailable.isEmpty())
            GTEST_SKIP() << unavailable.toStdString();
        return;
    }
    const SilentNameServers nameServers;
    ASSERT_TRUE(nameServers.isRunning());
    LoopbackPushService answering({answeringHost});
    ASSERT_TRUE(answering.isRunning()) << "the loopback push service needs openssl and node";
    ASSERT_TRUE(SystemTrustStore::trustInThisChild(answering.certificates()));
    QUrl answeringEndpoint(answering.url(QStringLiteral("/desktop")));
    answeringEndpoint.setHost(answeringHost);

    AppHarness app;
    app.setSetting(QStringLiteral("alertFrequency"), QStringLiteral("everyMinute"));
    app.setCameraPhoto(qEnvironmentVariable("VELLOMAR_TEST_FIXTURES") + QStringLiteral("/astronaut.png"));
    QJsonArray subscriptions;
    for (const QString& endpoint : silentEndpoints + QStringList{answeringEndpoint.toString()})
        subscriptions.append(browser.subscription(endpoint, endpoint.section(QLatin1Char('/'), -1)));
    ASSERT_TRUE(app.setBrowserList(subscriptions));
    ASSERT_TRUE(app.startIncidentAlerting(4)) << app.lines().join('\n').toStdString();

    // Room for the first still, the last alert's exchange and a loaded machine.
    const QDeadlineTimer deadline((alertsAwaited - 1) * alertInterval + 40s);
    int mostLookups = 0;
    while (answering.requests().size() < std::size_t(alertsAwaited) && !deadline.hasExpired() &&
           app.isRunning()) {
        mostLookups = std::max(mostLookups, app.nameServerSockets(SilentNameServers::firstServer()));
        QTest::qWait(500);
    }
    std::printf("alerts received by the answering service: %zu; most lookups at once: %d\n",
                answering.requests().size(), mostLookups);
    EXPECT_GE(answering.requests().size(), std::size_t(alertsAwaited))
        << app.lines().join('\n').toStdString();
    EXPECT_GT(nameServers.queriesReceived(), 0);
    // One lookup per name at a time, however often it is asked for.
    EXPECT_LE(mostLookups, int(silentEndpoints.size()));
    EXPECT_EQ(app.stop(), 0) << app.lines().join('\n').toStdString();
}

} // namespace
