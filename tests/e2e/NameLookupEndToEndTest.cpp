#include "support/AppHarness.h"
#include "support/LoopbackPushService.h"
#include "support/SilentNameServers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QSet>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdio>

#include <unistd.h>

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

// The emergency code takes effect within 2 s of Return and the app ends within 3 s of SIGTERM,
// whatever the lookups do; each takes a fraction of a second when nothing waits for a lookup,
// under a sanitizer build too, and minutes when something does. The measured figures are printed
// and recorded.
constexpr double codeToDisarmMs = 2000;
constexpr double signalToEndMs = 3000;

bool writeBrowserList(const QString& cloudFolder)
{
    QJsonArray subscriptions;
    for (const auto& [endpoint, browser] : browsers)
        subscriptions.append(browser.subscription(endpoint, endpoint.section(QLatin1Char('/'), -1)));
    const QByteArray file = vellomar::test::browserListFile(subscriptions);
    QFile record(cloudFolder + QStringLiteral("/web-push-devices.json"));
    return QDir().mkpath(cloudFolder) && record.open(QIODevice::WriteOnly) &&
           record.write(file) == file.size();
}

// The sockets of the process `pid` that wait on a name server (the resolver connects its UDP
// socket to the server it asks): each is a lookup under way.
int nameServerSockets(qint64 pid)
{
    QSet<QByteArray> ownSockets;
    const QString descriptors = QStringLiteral("/proc/%1/fd/").arg(pid);
    for (const QString& descriptor : QDir(descriptors).entryList(QDir::System | QDir::NoDotAndDotDot)) {
        // Read as it stands: Qt would make "socket:[inode]" a path.
        char target[64] = {};
        const ssize_t length =
            ::readlink(QFile::encodeName(descriptors + descriptor).constData(), target, sizeof target - 1);
        const QByteArray link(target, length > 0 ? length : 0);
        if (link.startsWith("socket:[") && link.endsWith(']'))
            ownSockets.insert(link.mid(8).chopped(1));
    }
    int waiting = 0;
    for (const char* table : {"udp", "tcp"}) {
        QFile sockets(QStringLiteral("/proc/%1/net/%2").arg(pid).arg(QLatin1String(table)));
        if (!sockets.open(QIODevice::ReadOnly))
            continue;
        // "sl local_address rem_address st ... uid timeout inode ...", addresses as hex "ADDR:PORT".
        for (const QByteArray& line : sockets.readAll().split('\n').mid(1)) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() > 9 && fields[2].endsWith(":0035") && ownSockets.contains(fields[9]))
                ++waiting;
        }
    }
    return waiting;
}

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
    ASSERT_TRUE(writeBrowserList(app.dataHome() + QStringLiteral("/Vellomar/Cloud")));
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
    EXPECT_GT(nameServerSockets(app.pid()), 0);

    ASSERT_TRUE(app.pressKeys({"ctrl+alt+super+d", "2", "4", "6", "8"}));
    QElapsedTimer sinceReturn;
    sinceReturn.start();
    ASSERT_TRUE(app.pressKeys({QStringLiteral("Return")}));
    // Waited for well past the bound, so that a slow figure is still measured.
    const bool disarmed =
        app.waitForLine(logText(QStringLiteral("app: disarmed with the emergency code")), 15000);
    const qint64 disarmMs = sinceReturn.elapsed();
    std::printf("Return to disarm: %lld ms\n", static_cast<long long>(disarmMs));
    RecordProperty("codeToDisarmMs", int(disarmMs));
    ASSERT_TRUE(disarmed) << app.lines().join('\n').toStdString();
    EXPECT_LE(double(disarmMs), codeToDisarmMs);

    const AppHarness::Ending ending = app.stopAndMeasure(SIGTERM);
    std::printf("SIGTERM to end: %lld ms\n", static_cast<long long>(ending.afterSignal.count()));
    RecordProperty("signalToEndMs", int(ending.afterSignal.count()));
    EXPECT_EQ(ending.exitCode, 0) << app.lines().join('\n').toStdString();
    EXPECT_LE(double(ending.afterSignal.count()), signalToEndMs);
    // The alerts of the last stills were still waiting for their lookups: the end closed them.
    EXPECT_FALSE(
        app.lines().filter(QStringLiteral("browser alert failed: the connection was closed")).isEmpty())
        << app.lines().join('\n').toStdString();
}

} // namespace
