#include "platform/BuildConfig.h"
#include "support/AppHarness.h"
#include "support/Printers.h"
#include "support/ScriptedNameServer.h"
#include "support/SilentAddress.h"
#include "support/StoredCloudRecords.h"
#include "support/SystemTrustStore.h"
#include "support/TestSecretService.h"
#include "support/TestWebDavServer.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

using vellomar::test::AppHarness;
using vellomar::test::logText;
using vellomar::test::ScriptedNameServer;
using vellomar::test::SilentAddress;
using vellomar::test::SystemTrustStore;
using vellomar::test::TestSecretService;
using vellomar::test::TestWebDavServer;
using namespace std::chrono_literals;

namespace {

const QString cloudName = QStringLiteral("dav.vellomar.test");
// Where the cloud server's name sends a client before the server itself: nothing listens there.
const QStringList refusingAddresses{QStringLiteral("127.0.0.21"), QStringLiteral("127.0.0.22")};
const QString silentAddress = QStringLiteral("127.0.0.23");
// Where every loopback server listens.
const QString liveAddress = QStringLiteral("127.0.0.1");
// How long the incident runs before the phone asks to disarm: several stills, one every 5 s.
constexpr int incidentMs = 25000;

QString lines(AppHarness& app)
{
    return app.lines().join('\n');
}

// The phone's request, as it would PUT it onto the owner's WebDAV server.
QByteArray disarmRequest(const QDateTime& requestedAt)
{
    return QStringLiteral(R"({"recordType": "DisarmRequest", "recordName": "disarm-request", "values": )"
                          R"([{"key": "requestedAt", "type": "date", "value": "%1"}]})")
        .arg(requestedAt.toUTC().toString(Qt::ISODateWithMs))
        .toUtf8();
}

// The real app, its cloud on a WebDAV server over TLS that it reaches by name, in a network of
// their own whose name server lists `deadAddresses` before the server's address. Nothing useful
// comes from the dead ones, yet the phone's disarm request is read within `requestToDisarmMs` of
// reaching the server, and at least half the stills of an incident reach it.
void runIncidentBehindDeadAddresses(const QStringList& deadAddresses, qint64 requestToDisarmMs)
{
    ScriptedNameServer nameServer({{cloudName.toLatin1(), {deadAddresses + QStringList{liveAddress}}}});
    ASSERT_TRUE(nameServer.isRunning());
    // Worthless unless the client is handed the dead addresses first.
    ASSERT_EQ(ScriptedNameServer::lookUp(cloudName).addresses, deadAddresses + QStringList{liveAddress});

    TestWebDavServer server("owner", "app password", TestWebDavServer::Scheme::https, {cloudName});
    ASSERT_TRUE(server.isRunning()) << server.errorLog().toStdString();
    // The dead addresses refuse, but for the silent one, which swallows what comes on the server's port.
    std::optional<SilentAddress> silent;
    if (deadAddresses.contains(silentAddress)) {
        silent.emplace(silentAddress, quint16(server.url().port()));
        ASSERT_TRUE(silent->isSilent());
    }
    ASSERT_TRUE(SystemTrustStore::trustInThisChild(server.caCertificates()));
    TestSecretService& secrets = TestSecretService::shared();
    ASSERT_TRUE(secrets.startKeyring());
    ASSERT_TRUE(secrets.storePassword(vellomar::build::appId, "owner", "app password"));

    AppHarness app;
    app.environment().insert("DBUS_SESSION_BUS_ADDRESS", secrets.busAddress());
    app.setEmergencyCode(QStringLiteral("2468"));
    QUrl cloud = server.url();
    cloud.setHost(cloudName);
    app.setSetting("cloudServer", cloud.toString());
    app.setSetting("cloudAccount", "owner");
    app.setCameraPhoto(qEnvironmentVariable("VELLOMAR_TEST_FIXTURES") + QStringLiteral("/astronaut.png"));
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.armWithShortcut()) << lines(app).toStdString();
    const QString id = app.startIncident();
    ASSERT_FALSE(id.isEmpty()) << lines(app).toStdString();
    // The event loop runs meanwhile, so the app's log is read as it comes.
    QTest::qWait(incidentMs);

    ASSERT_EQ(
        server.send("PUT", "vellomar/disarm-request.json", disarmRequest(QDateTime::currentDateTimeUtc())),
        201);
    QElapsedTimer sinceRequest;
    sinceRequest.start();
    // Waited for well past the bound, so that a slow figure is still measured.
    const bool requested =
        app.waitForLine(logText(QStringLiteral("remote-disarm: disarm requested from the phone")),
                        int(requestToDisarmMs) + 20000);
    const qint64 requestMs = sinceRequest.elapsed();
    std::printf("disarm request on the server to the app's reading it: %lld ms\n",
                static_cast<long long>(requestMs));
    ::testing::Test::RecordProperty("requestToDisarmMs", int(requestMs));
    EXPECT_TRUE(requested) << lines(app).toStdString();
    EXPECT_LE(requestMs, requestToDisarmMs);
    if (requested) {
        EXPECT_TRUE(app.waitForLine(logText(QStringLiteral("--disarmAuthed--> disarmed")), 2000));
    }

    // The stills taken, and those of them on the server, which may still be on their way.
    const QString evidence = app.dataHome() + QStringLiteral("/Vellomar/Evidence/") + id;
    const auto taken = [&] {
        return QDir(evidence).entryList({QStringLiteral("*-still.jpg")}, QDir::Files).size();
    };
    const auto saved = [&] {
        qsizetype stills = 0;
        for (const auto& record : vellomar::test::storedCloudRecords(server.collectionFolder(), "Evidence"))
            stills += record.text("kind") == QStringLiteral("still");
        return stills;
    };
    // Half is the bar: all of them is what a healthy run gives, and is waited for so long.
    [[maybe_unused]] const bool allSaved = QTest::qWaitFor([&] { return saved() >= taken(); }, 20000);
    std::printf("stills taken: %lld, on the server: %lld\n", static_cast<long long>(taken()),
                static_cast<long long>(saved()));
    // One every 5 s, the last perhaps not yet taken.
    EXPECT_GE(taken(), incidentMs / 5000 - 1);
    EXPECT_GE(saved() * 2, taken()) << lines(app).toStdString();
    EXPECT_EQ(app.stop(), 0) << lines(app).toStdString();
}

// Two addresses that refuse every connection come before the server's: the client goes on to
// the next address at once, as it would for a server that is down.
TEST(NameAddressesEndToEndTest,
     aCloudServerBehindTwoRefusingAddressesGetsTheStillsAndTheDisarmRequestIsHonoured)
{
    if (QString unavailable; !ScriptedNameServer::runsHere(unavailable, 240s)) {
        if (!unavailable.isEmpty())
            GTEST_SKIP() << unavailable.toStdString();
        return;
    }
    runIncidentBehindDeadAddresses(refusingAddresses, 10000);
}

// An address that swallows every connection attempt comes before the server's: the client gives
// it no more than its share of the time a connection may take.
TEST(NameAddressesEndToEndTest, aCloudServerBehindASilentAddressGetsTheStillsAndTheDisarmRequestIsHonoured)
{
    if (QString unavailable; !ScriptedNameServer::runsHere(unavailable, 240s)) {
        if (!unavailable.isEmpty())
            GTEST_SKIP() << unavailable.toStdString();
        return;
    }
    runIncidentBehindDeadAddresses({silentAddress}, 60000);
}

} // namespace
