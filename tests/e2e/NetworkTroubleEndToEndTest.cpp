// test-main: gui
#include "platform/BuildConfig.h"
#include "support/AppHarness.h"
#include "support/MisbehavingWebDavServer.h"
#include "support/StoredCloudRecords.h"
#include "support/TestSecretService.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

using vellomar::test::AppHarness;
using vellomar::test::logText;
using vellomar::test::MisbehavingWebDavServer;
using vellomar::test::StoredCloudRecord;
using vellomar::test::TestSecretService;
using namespace std::chrono_literals;

namespace {

// What a cramped session allows: the app has to live within it whatever the network does.
constexpr int openFileLimit = 64;
// How long the incident runs: long enough for more stills (one every 5 s) than the server may
// have connections, so that uploads wait their turn while the disarm checks go on.
constexpr int incidentMs = 40000;
// The most connections the app may hold to the server at once, the figure promised to the owner:
// 4 uploads at most, and 2 beside them for the small reads (the disarm request, the browser
// list), which have connections of their own.
constexpr int connectionBound = 6;

int openDescriptors(qint64 pid)
{
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(pid))
                   .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)
                   .size());
}

// The soft and hard open-file limits of the process `pid` ("64 64").
QString openFileLimits(qint64 pid)
{
    QFile limits(QStringLiteral("/proc/%1/limits").arg(pid));
    if (!limits.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : limits.readAll().split('\n')) {
        if (line.startsWith("Max open files"))
            return QString::fromLatin1(line.simplified()).section(QLatin1Char(' '), 3, 4);
    }
    return {};
}

QString lines(AppHarness& app)
{
    return app.lines().join('\n');
}

// The real app with its cloud on `server` and the owner's password in the keyring, its camera on a
// photo with a face, the emergency code 2468; not yet started.
void setUpCloudOnServer(AppHarness& app, const MisbehavingWebDavServer& server)
{
    TestSecretService& secrets = TestSecretService::shared();
    ASSERT_TRUE(secrets.startKeyring());
    ASSERT_TRUE(secrets.storePassword(vellomar::build::appId, "owner", "app password"));
    app.environment().insert("DBUS_SESSION_BUS_ADDRESS", secrets.busAddress());
    app.setEmergencyCode(QStringLiteral("2468"));
    app.setSetting("cloudServer", server.url().toString());
    app.setSetting("cloudAccount", "owner");
    app.setCameraPhoto(qEnvironmentVariable("VELLOMAR_TEST_FIXTURES") + QStringLiteral("/astronaut.png"));
}

void disarmWithTheCode(AppHarness& app)
{
    ASSERT_TRUE(app.pressKeys({"ctrl+alt+super+d", "2", "4", "6", "8", "Return"}));
    EXPECT_TRUE(app.waitForLine(logText(QStringLiteral("app: disarmed with the emergency code")), 5000))
        << lines(app).toStdString();
}

// The real app under a low descriptor limit, its cloud on a server that answers everything
// one byte a second: slow enough that no answer completes while the test runs, fast enough
// that the app's inactivity timeout never fires.
TEST(NetworkTroubleEndToEndTest, aTricklingServerNeitherExhaustsTheAppNorHoldsMoreThanAFewConnections)
{
    MisbehavingWebDavServer server("owner", "app password");
    ASSERT_TRUE(server.isRunning());
    server.trickle({}, 1s);

    AppHarness app;
    ASSERT_NO_FATAL_FAILURE(setUpCloudOnServer(app, server));
    app.setOpenFileLimit(openFileLimit);
    ASSERT_TRUE(app.start());
    // The app alone is cramped, not this test.
    EXPECT_EQ(openFileLimits(app.pid()), QStringLiteral("%1 %1").arg(openFileLimit));
    EXPECT_NE(openFileLimits(QCoreApplication::applicationPid()), openFileLimits(app.pid()));
    ASSERT_TRUE(app.armWithShortcut()) << lines(app).toStdString();
    const int descriptorsBeforeIncident = openDescriptors(app.pid());

    const QString id = app.startIncident();
    ASSERT_FALSE(id.isEmpty()) << lines(app).toStdString();

    // Waiting on the log keeps it read, so the app never blocks on a full pipe.
    const QRegularExpression stagingFailed(QStringLiteral("could not stage evidence|Too many open files"));
    int mostDescriptors = descriptorsBeforeIncident;
    QDeadlineTimer incident(incidentMs);
    while (!incident.hasExpired() && app.isRunning() && !app.waitForLine(stagingFailed, 1000))
        mostDescriptors = std::max(mostDescriptors, openDescriptors(app.pid()));
    const std::string descriptors =
        QStringLiteral("descriptors: %1 before the incident, %2 at most during it")
            .arg(descriptorsBeforeIncident)
            .arg(mostDescriptors)
            .toStdString();
    ASSERT_TRUE(app.isRunning()) << descriptors << '\n' << lines(app).toStdString();
    EXPECT_TRUE(app.lines().filter(stagingFailed).isEmpty()) << descriptors << '\n'
                                                             << lines(app).toStdString();

    ASSERT_NO_FATAL_FAILURE(disarmWithTheCode(app)) << descriptors;
    EXPECT_TRUE(app.waitForLine(logText(QStringLiteral("--disarmAuthed--> disarmed")), 2000));

    // Every still taken is staged; the last may still be on its way to the disk.
    const QString evidence = app.dataHome() + QStringLiteral("/Vellomar/Evidence/") + id;
    const auto stagedStills = [&] {
        return QDir(evidence).entryList({QStringLiteral("*-still.jpg")}, QDir::Files).size();
    };
    const qsizetype taken = app.lines().filter(QStringLiteral("incident: still captured")).size();
    EXPECT_GE(taken, incidentMs / 5000 / 2);
    EXPECT_TRUE(QTest::qWaitFor([&] { return stagedStills() == taken; }, 5000))
        << stagedStills() << " of " << taken << " stills staged";

    EXPECT_EQ(app.stop(), 0) << descriptors << '\n' << lines(app).toStdString();
    EXPECT_LE(server.connections().mostOpen, connectionBound) << descriptors;
}

// How long the server takes the connections opened in an incident and never answers on them.
constexpr int stallMs = 25000;
// How long the incident runs on after that: long enough for several stills (one every 5 s).
constexpr int afterStallMs = 17000;

// The capture times (milliseconds since 1970) of the stills staged in `evidence`, whose names
// start with them.
QList<qint64> stagedStillTimes(const QString& evidence)
{
    QList<qint64> times;
    for (const QString& name : QDir(evidence).entryList({QStringLiteral("*-still.jpg")}, QDir::Files))
        times.append(name.section(QLatin1Char('-'), 0, 0).toLongLong());
    return times;
}

// The capture times of the stills whose "Evidence" records are on the server.
QList<qint64> savedStillTimes(const MisbehavingWebDavServer& server)
{
    QList<qint64> times;
    const QString collection = QString::fromLatin1(MisbehavingWebDavServer::collection);
    for (const QString& path : server.pathsBelow()) {
        const QString name = path.mid(collection.size());
        if (name.contains(QLatin1Char('/')) || !name.endsWith(QStringLiteral(".json")))
            continue;
        const std::optional<StoredCloudRecord> record =
            vellomar::test::storedCloudRecord(name.chopped(5), server.file(path).value_or(QByteArray()));
        if (record && record->recordType == QStringLiteral("Evidence") && record->text("kind") == "still")
            times.append(record->date("capturedAt").toMSecsSinceEpoch());
    }
    return times;
}

// The real app, its cloud on a server that takes every connection opened in the first 25 s of an
// incident and never answers on it: the uploads stuck there are dropped and tried again, and those
// that wait their turn behind them are not lost. Once the server answers again, the stills taken
// from then on reach it.
TEST(NetworkTroubleEndToEndTest, stillsTakenAfterTheServerStalledConnectionsStillReachIt)
{
    MisbehavingWebDavServer server("owner", "app password");
    ASSERT_TRUE(server.isRunning());
    AppHarness app;
    ASSERT_NO_FATAL_FAILURE(setUpCloudOnServer(app, server));
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.armWithShortcut()) << lines(app).toStdString();

    server.stallNewConnections(true);
    const QString id = app.startIncident();
    ASSERT_FALSE(id.isEmpty()) << lines(app).toStdString();
    // The event loop runs meanwhile, so the app's log is read as it comes.
    QTest::qWait(stallMs);
    EXPECT_TRUE(savedStillTimes(server).isEmpty()) << "the uploads were meant to stall";
    server.stallNewConnections(false);
    const qint64 stallEndedAt = QDateTime::currentMSecsSinceEpoch();
    QTest::qWait(afterStallMs);
    ASSERT_NO_FATAL_FAILURE(disarmWithTheCode(app));

    // The stills taken once the server answered again, and those of them on the server, which may
    // still be on their way.
    const QString evidence = app.dataHome() + QStringLiteral("/Vellomar/Evidence/") + id;
    const auto takenAfterStall = [&] {
        QList<qint64> taken = stagedStillTimes(evidence);
        taken.removeIf([&](qint64 capturedAt) { return capturedAt < stallEndedAt; });
        return taken;
    };
    const auto savedAfterStall = [&] {
        const QList<qint64> saved = savedStillTimes(server);
        return std::count_if(saved.begin(), saved.end(),
                             [&](qint64 capturedAt) { return capturedAt >= stallEndedAt; });
    };
    // Half is the bar: all of them is what a healthy run gives, and is waited for so long.
    [[maybe_unused]] const bool allSaved =
        QTest::qWaitFor([&] { return savedAfterStall() >= takenAfterStall().size(); }, 20000);
    const qsizetype taken = takenAfterStall().size();
    const qsizetype saved = savedAfterStall();
    std::printf("stills taken after the stall: %lld, on the server: %lld (of %lld stills in all)\n",
                static_cast<long long>(taken), static_cast<long long>(saved),
                static_cast<long long>(stagedStillTimes(evidence).size()));
    EXPECT_GE(taken, afterStallMs / 5000);
    EXPECT_GE(saved * 2, taken) << lines(app).toStdString();
    EXPECT_EQ(app.stop(), 0) << lines(app).toStdString();
}

} // namespace
