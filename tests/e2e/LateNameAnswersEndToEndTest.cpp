#include "support/AppHarness.h"
#include "support/LoopbackPushService.h"
#include "support/ScriptedNameServer.h"
#include "support/SystemTrustStore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

using vellomar::test::AppHarness;
using vellomar::test::logText;
using vellomar::test::LoopbackPushService;
using vellomar::test::ScriptedNameServer;
using vellomar::test::SystemTrustStore;
using vellomar::test::TestBrowser;
using namespace std::chrono_literals;

namespace {

// Four subscribed browsers, each behind a push service of its own name, all of them served by one
// loopback push service; each named by its endpoint's path.
struct Subscriber {
    QString host;
    QString path;
    TestBrowser browser;
};
const std::vector<Subscriber> subscribers{
    {QStringLiteral("push.vellomar.test"),
     QStringLiteral("/laptop"),
     {QByteArray::fromHex("402b927e09cfb6c2aa997f68da26af6b8338d1ce3b9447de397b1018da467ed5"),
      QByteArray::fromHex("f6cd165f65e1a18ca297a27ecb1cd485")}},
    {QStringLiteral("updates.push.vellomar.test"),
     QStringLiteral("/phone"),
     {QByteArray::fromHex("919ba48edd00c35fa6c84401e13696593627407a485c67ae8f9d9137e7ae734c"),
      QByteArray::fromHex("691190c2ea907ccf3890177ff8f0d345")}},
    {QStringLiteral("notify.vellomar.test"),
     QStringLiteral("/tablet"),
     {QByteArray::fromHex("0c5b9d7a1e4f3a2b8c6d5e4f3a2b1c0d9e8f7a6b5c4d3e2f1a0b9c8d7e6f5a41"),
      QByteArray::fromHex("0102030405060708090a0b0c0d0e0f10")}},
    {QStringLiteral("alerts.vellomar.test"),
     QStringLiteral("/desktop"),
     {QByteArray::fromHex("5d1e6f0a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6"),
      QByteArray::fromHex("f0e0d0c0b0a090807060504030201000")}},
};

// Every answer of the name server comes this long after its query: after the 15 s that an
// alert's exchange may last.
constexpr auto answerDelay = 18s;
// Every browser is alerted within this of the incident's start.
constexpr int startToEveryAlertMs = 150000;

bool writeBrowserList(const QString& cloudFolder, const LoopbackPushService& pushService)
{
    QJsonArray subscriptions;
    for (const Subscriber& subscriber : subscribers) {
        QUrl endpoint(pushService.url(subscriber.path));
        endpoint.setHost(subscriber.host);
        subscriptions.append(subscriber.browser.subscription(endpoint.toString(), subscriber.path.mid(1)));
    }
    const QByteArray file = vellomar::test::browserListFile(subscriptions);
    QFile record(cloudFolder + QStringLiteral("/web-push-devices.json"));
    return QDir().mkpath(cloudFolder) && record.open(QIODevice::WriteOnly) &&
           record.write(file) == file.size();
}

// The real app, its alerts going once a minute to push services whose names are answered 18 s
// after each query: the first alert's exchange has ended by then, yet what its lookup found serves
// the alerts that come after it, and every browser is alerted.
TEST(LateNameAnswersEndToEndTest,
     everyBrowserIsAlertedThoughItsPushServicesNameIsAnsweredAfterEachExchangeEnds)
{
    if (QString unavailable; !ScriptedNameServer::runsHere(unavailable, 240s)) {
        if (!unavailable.isEmpty())
            GTEST_SKIP() << unavailable.toStdString();
        return;
    }
    QStringList hosts;
    ScriptedNameServer::Table names;
    for (const Subscriber& subscriber : subscribers) {
        hosts.append(subscriber.host);
        names[subscriber.host.toLatin1()] = {{QStringLiteral("127.0.0.1")}, answerDelay};
    }
    const ScriptedNameServer nameServer(names);
    ASSERT_TRUE(nameServer.isRunning());
    LoopbackPushService pushService(hosts);
    ASSERT_TRUE(pushService.isRunning()) << "the loopback push service needs openssl and node";
    ASSERT_TRUE(SystemTrustStore::trustInThisChild(pushService.certificates()));

    AppHarness app;
    app.setEmergencyCode(QStringLiteral("2468"));
    app.setSetting(QStringLiteral("alertFrequency"), QStringLiteral("everyMinute"));
    app.setCameraPhoto(qEnvironmentVariable("VELLOMAR_TEST_FIXTURES") + QStringLiteral("/astronaut.png"));
    ASSERT_TRUE(writeBrowserList(app.dataHome() + QStringLiteral("/Vellomar/Cloud"), pushService));
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.armWithShortcut()) << app.lines().join('\n').toStdString();
    ASSERT_TRUE(app.waitForLine(logText(QStringLiteral("web-push: 4 browser(s) for alerts")), 5000))
        << app.lines().join('\n').toStdString();

    ASSERT_FALSE(app.startIncident().isEmpty()) << app.lines().join('\n').toStdString();
    const qint64 startedAt = QDateTime::currentMSecsSinceEpoch();
    // The first alert to each browser, in milliseconds since the incident started, by path.
    const auto firstAlerts = [&] {
        std::map<QString, qint64> first;
        for (const QJsonObject& request : pushService.requests())
            first.emplace(request["path"].toString(), qint64(request["receivedAt"].toDouble()) - startedAt);
        return first;
    };
    // The event loop runs meanwhile, so the app's log is read as it comes.
    [[maybe_unused]] const bool allAlerted =
        QTest::qWaitFor([&] { return firstAlerts().size() == subscribers.size(); }, startToEveryAlertMs);
    const std::map<QString, qint64> alerted = firstAlerts();
    EXPECT_EQ(alerted.size(), subscribers.size()) << app.lines().join('\n').toStdString();
    for (const Subscriber& subscriber : subscribers) {
        SCOPED_TRACE(subscriber.host.toStdString());
        EXPECT_GT(nameServer.queries(subscriber.host.toLatin1()), 0);
        const auto alert = alerted.find(subscriber.path);
        if (alert == alerted.end()) {
            ADD_FAILURE() << "never alerted";
            continue;
        }
        std::printf("incident start to the first alert for %s: %lld ms\n", qPrintable(subscriber.host),
                    static_cast<long long>(alert->second));
        EXPECT_LE(alert->second, startToEveryAlertMs);
    }

    ASSERT_TRUE(app.pressKeys({"ctrl+alt+super+d", "2", "4", "6", "8", "Return"}));
    EXPECT_TRUE(app.waitForLine(logText(QStringLiteral("app: disarmed with the emergency code")), 5000))
        << app.lines().join('\n').toStdString();
    EXPECT_EQ(app.stop(), 0) << app.lines().join('\n').toStdString();
}

} // namespace
