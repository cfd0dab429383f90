// test-main: gui
#include "platform/BuildConfig.h"
#include "support/AppHarness.h"
#include "support/MisbehavingWebDavServer.h"
#include "support/TestSecretService.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>

using vellomar::test::AppHarness;
using vellomar::test::logText;
using vellomar::test::MisbehavingWebDavServer;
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

// The real app under a low descriptor limit, its cloud on a server that answers everything
// one byte a second: slow enough that no answer completes while the test runs, fast enough
// that the app's inactivity timeout never fires.
TEST(NetworkTroubleEndToEndTest, aTricklingServerNeitherExhaustsTheAppNorHoldsMoreThanAFewConnections)
{
    TestSecretService& secrets = TestSecretService::shared();
    ASSERT_TRUE(secrets.startKeyring());
    ASSERT_TRUE(secrets.storePassword(vellomar::build::appId, "owner", "app password"));
    MisbehavingWebDavServer server("owner", "app password");
    ASSERT_TRUE(server.isRunning());
    server.trickle({}, 1s);

    AppHarness app;
    app.environment().insert("DBUS_SESSION_BUS_ADDRESS", secrets.busAddress());
    app.setOpenFileLimit(openFileLimit);
    app.setEmergencyCode(QStringLiteral("2468"));
    app.setSetting("cloudServer", server.url().toString());
    app.setSetting("cloudAccount", "owner");
    app.setCameraPhoto(qEnvironmentVariable("VELLOMAR_TEST_FIXTURES") + QStringLiteral("/astronaut.png"));
    ASSERT_TRUE(app.start());
    // The app alone is cramped, not this test.
    EXPECT_EQ(openFileLimits(app.pid()), QStringLiteral("%1 %1").arg(openFileLimit));
    EXPECT_NE(openFileLimits(QCoreApplication::applicationPid()), openFileLimits(app.pid()));
    ASSERT_TRUE(app.armWithShortcut()) << lines(app).toStdString();
    const int descriptorsBeforeIncident = openDescriptors(app.pid());

    ASSERT_TRUE(app.wakeScreen());
    const QRegularExpression started(QStringLiteral("incident: incident (\\S+) started by wake$"));
    ASSERT_TRUE(app.waitForLine(started, 15000)) << lines(app).toStdString();
    const QString id = started.match(app.lines().filter(started).constFirst()).captured(1);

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

    ASSERT_TRUE(app.pressKeys({"ctrl+alt+super+d", "2", "4", "6", "8", "Return"}));
    EXPECT_TRUE(app.waitForLine(logText(QStringLiteral("app: disarmed with the emergency code")), 5000))
        << descriptors;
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

} // namespace
