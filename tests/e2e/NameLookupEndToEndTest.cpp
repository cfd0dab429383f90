#include "support/AppHarness.h"
#include "support/LoopbackPushService.h"
#include "support/SilentNameServers.h"

#include <QJsonArray>
#include <QTest>
#include <gtest/gtest.h>

using vellomar::test::AppHarness;
using vellomar::test::logText;
using vellomar::test::SilentNameServers;
using vellomar::test::TestBrowser;

namespace {

// Two subscribed browsers whose push services have names that no name server ever answers for.
const std::vector<std::pair<QString, TestBrowser>> browsers{
    {QStringLiteral("https://push.vellomar.test/laptop"),
     {QByteArray::fromHex("402b927e09cfb6c2aa997f68da26af6b8338d1ce3b9447de397b1018da467ed5"),
      QByteArray::fromHex("f6cd165f65e1a18ca297a27ecb1cd485")}},
    {QStringLiteral("https://updates.push.vellomar.test/phone"),
     {QByteArray::fromHex("919ba48edd00c35fa6c84401e13696593627407a485c67ae8f9d9137e7ae734c"),
      QByteArray::fromHex("691190c2ea907ccf3890177ff8f0d345")}},
};

// The real app, its alerts going to push services whose names are looked up on name servers that
// never answer: such a lookup lasts minutes, and no exchange may wait for it. Each alert ends at
// its 15 s bound while its lookup goes on; the emergency code and SIGTERM meanwhile take effect at
// once, as without any alert.
TEST(NameLookupEndToEndTest, theCodeDisarmsAndTheSignalEndsAtOnceWhilePushServicesAreNeverFound)
{
    if (QString unavailable; !SilentNameServers::runsHere(unavailable)) {
        if (!unavailable.isEmpty())
            GTEST_SKIP() << unavailable.toStdString();
        return;
    }
    const SilentNameServers nameServers;
    ASSERT_TRUE(nameServers.isRunning());
    AppHarness app;
    app.setEmergencyCode(QStringLiteral("2468"));
    // Every still alerts: alerts keep going out, so that lookups are under way whatever comes.
    app.setSetting(QStringLiteral("alertFrequency"), QStringLiteral("everyPhoto"));
    app.setCameraPhoto(qEnvironmentVariable("VELLOMAR_TEST_FIXTURES") + QStringLiteral("/astronaut.png"));
    QJsonArray subscriptions;
    for (const auto& [endpoint, browser] : browsers)
        subscriptions.append(browser.subscription(endpoint, endpoint.section(QLatin1Char('/'), -1)));
    ASSERT_TRUE(app.setBrowserList(subscriptions));
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.armWithShortcut()) << app.lines().join('\n').toStdString();
    ASSERT_TRUE(app.waitForLine(logText(QStringLiteral("web-push: 2 browser(s) for alerts")), 5000))
        << app.lines().join('\n').toStdString();

    ASSERT_TRUE(app.wakeScreen());
    ASSERT_TRUE(app.waitForLine(
        QRegularExpression(QStringLiteral("incident: incident \\S+ started by wake$")), 15000))
        << app.lines().join('\n').toStdString();
    // The event loop runs meanwhile, so the app's log is read as it comes.
    EXPECT_TRUE(QTest::qWaitFor([&] { return nameServers.queriesReceived() > 0; }, 15000))
        << app.lines().join('\n').toStdString();
    // Where a resolver that is waited for would hold the app: an exchange ends while its lookup
    // still waits on a name server.
    ASSERT_TRUE(
        app.waitForLine(logText(QStringLiteral("browser alert failed: no answer within 15 s")), 30000))
        << app.lines().join('\n').toStdString();
    EXPECT_GT(app.nameServerSockets(), 0);

    vellomar::test::expectCodeAndSignalTakeEffectAtOnce(app, QStringLiteral("2468"));
    // The alerts of the last stills were still waiting for their lookups: the end closed them.
    EXPECT_FALSE(
        app.lines().filter(QStringLiteral("browser alert failed: the connection was closed")).isEmpty())
        << app.lines().join('\n').toStdString();
}

} // namespace
