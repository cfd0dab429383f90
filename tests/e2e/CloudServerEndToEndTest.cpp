// test-main: gui
#include "platform/BuildConfig.h"
#include "support/AppHarness.h"
#include "support/FileTree.h"
#include "support/Printers.h"
#include "support/StoredCloudRecords.h"
#include "support/TestSecretService.h"
#include "support/TestWebDavServer.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonObject>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>

using vellomar::test::AppHarness;
using vellomar::test::logText;
using vellomar::test::StoredCloudRecord;
using vellomar::test::storedCloudRecords;
using vellomar::test::TestSecretService;
using vellomar::test::TestWebDavServer;

namespace {

// Joins every log line with newlines, for the messages of failed assertions.
QString lines(AppHarness& app)
{
    return app.lines().join('\n');
}

// The phone's request, as it would PUT it onto the owner's WebDAV server, naming a photo.
QByteArray disarmRequest(const QDateTime& requestedAt)
{
    // Like the plain request, plus a photo asset whose file path is relative to the collection
    // folder.
    return QStringLiteral(
               R"({"recordType": "DisarmRequest", "recordName": "disarm-request", "values": )"
               R"([{"key": "requestedAt", "type": "date", "value": "%1"}, )"
               R"({"key": "photo", "type": "asset", "value": {"file": "disarm-request.assets/photo.jpg"}}]})")
        .arg(requestedAt.toUTC().toString(Qt::ISODateWithMs))
        .toUtf8();
}

QByteArray contents(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened gives an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool isUpperCaseUuid(const QString& text)
{
    // QUuid::fromString also accepts the braced form, so braces are rejected separately. Comparing
    // with toUpper rejects any lowercase hex digit: "123E4567-E89B-12D3-A456-426614174000" passes,
    // and the same text in lowercase fails.
    return !QUuid::fromString(text).isNull() && text == text.toUpper() && !text.startsWith(QLatin1Char('{'));
}

// The real app pointed at the owner's WebDAV server on loopback, with its password in the
// keyring. Plain http is allowed on loopback, so the app needs no test CA.
class CloudServerEndToEndTest : public ::testing::Test {
protected:
    // Runs after the members are built, so the server is already listening. The session bus
    // address points the app at the test keyring, and the settings are set before each test calls
    // start.
    void SetUp() override
    {
        ASSERT_TRUE(secrets.startKeyring());
        ASSERT_TRUE(secrets.storePassword(vellomar::build::appId, "owner", "app password"));
        ASSERT_TRUE(server.isRunning()) << server.errorLog().toStdString();
        app.environment().insert("DBUS_SESSION_BUS_ADDRESS", secrets.busAddress());
        app.setEmergencyCode(QStringLiteral("2468"));
        app.setSetting("cloudServer", server.url().toString());
        app.setSetting("cloudAccount", "owner");
    }

    // Members are built in this order and destroyed in reverse, so the app goes before the server
    // and the keyring handle.
    TestSecretService& secrets = TestSecretService::shared();
    TestWebDavServer server{"owner", "app password", TestWebDavServer::Scheme::http};
    AppHarness app;
};

TEST_F(CloudServerEndToEndTest, aRequestPutOntoTheServerDisarmsTheArmedAlarm)
{
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.armWithShortcut()) << lines(app).toStdString();

    // A WebDAV PUT needs its parent collection to exist, so the assets folder is made first.
    ASSERT_EQ(server.send("MKCOL", "vellomar/disarm-request.assets/"), 201);
    // One MiB of filler bytes that is not a JPEG; the test expects it never to be fetched.
    ASSERT_EQ(server.send("PUT", "vellomar/disarm-request.assets/photo.jpg", QByteArray(1024 * 1024, 'x')),
              201);
    ASSERT_EQ(
        server.send("PUT", "vellomar/disarm-request.json", disarmRequest(QDateTime::currentDateTimeUtc())),
        201);
    EXPECT_TRUE(
        app.waitForLine(logText(QStringLiteral("remote-disarm: disarm requested from the phone")), 10000))
        << lines(app).toStdString();
    EXPECT_TRUE(app.waitForLine(logText(QStringLiteral("--disarmAuthed--> disarmed")), 2000));
    const QString request = server.collectionFolder() + QStringLiteral("/disarm-request.json");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !QFile::exists(request); }, 5000));
    EXPECT_EQ(app.stop(), 0);
    // The photo is read by nobody, so it was never downloaded.
    EXPECT_EQ(vellomar::test::entriesBelow(app.cacheHome() + "/Vellomar/Cloud"), QStringList());
}

TEST_F(CloudServerEndToEndTest, anIncidentsRecordsAndPhotosReachTheServer)
{
    // This fixture shows a face, so crops are expected as well as stills.
    app.setCameraPhoto(qEnvironmentVariable("VELLOMAR_TEST_FIXTURES") + QStringLiteral("/astronaut.png"));
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.armWithShortcut()) << lines(app).toStdString();
    // An empty id means no incident started.
    const QString id = app.startIncident();
    ASSERT_FALSE(id.isEmpty()) << lines(app).toStdString();

    // A record's JSON is written after its photo, so a record seen is a record complete.
    const QString collection = server.collectionFolder();
    // Collects the Evidence records of one kind, sorted by capturedAt with the earliest first, so
    // front() is the first photo taken.
    const auto evidenceOfKind = [&](const QString& kind) {
        std::vector<StoredCloudRecord> found;
        for (StoredCloudRecord& record : storedCloudRecords(collection, QStringLiteral("Evidence"))) {
            if (record.text("kind") == kind)
                found.push_back(std::move(record));
        }
        std::sort(found.begin(), found.end(),
                  [](const auto& a, const auto& b) { return a.date("capturedAt") < b.date("capturedAt"); });
        return found;
    };
    // Waits until the incident record and at least one crop are on the server.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !storedCloudRecords(collection, QStringLiteral("Incident")).empty() &&
                   !evidenceOfKind(QStringLiteral("crop")).empty();
        },
        20000))
        << lines(app).toStdString();

    const std::vector<StoredCloudRecord> incidents =
        storedCloudRecords(collection, QStringLiteral("Incident"));
    ASSERT_EQ(incidents.size(), 1u);
    const StoredCloudRecord& incident = incidents.front();
    EXPECT_EQ(incident.fileName, id);
    EXPECT_EQ(incident.recordName, id);
    EXPECT_TRUE(isUpperCaseUuid(id)) << id.toStdString();
    // The battery percentage and the location are stored only when known.
    QStringList expectedIncidentKeys{"triggeredAt:date", "triggerType:text", "deviceName:text"};
    if (incident.value("batteryPercent"))
        expectedIncidentKeys << "batteryPercent:int64";
    expectedIncidentKeys << "powerSource:text";
    if (incident.value("location"))
        expectedIncidentKeys << "location:location";
    EXPECT_EQ(incident.keysAndTypes(), expectedIncidentKeys);
    const QDateTime triggeredAt = incident.date("triggeredAt");
    EXPECT_TRUE(triggeredAt.isValid()) << incident.text("triggeredAt").toStdString();
    EXPECT_EQ(incident.text("triggerType"), QStringLiteral("wake"));
    EXPECT_FALSE(incident.text("deviceName").isEmpty());
    EXPECT_TRUE(QStringList({"ac", "battery"}).contains(incident.text("powerSource")));

    // Every photo: its record, and on the server the very bytes staged on this machine.
    const QString evidenceFolder = app.dataHome() + QStringLiteral("/Vellomar/Evidence/") + id;
    const QStringList photoKeys{"incident:reference", "incidentID:text",  "kind:text",
                                "capturedAt:date",    "triggeredAt:date", "triggerType:text",
                                "faceDetected:int64", "asset:asset"};
    const std::vector<StoredCloudRecord> stills = evidenceOfKind(QStringLiteral("still"));
    const std::vector<StoredCloudRecord> crops = evidenceOfKind(QStringLiteral("crop"));
    ASSERT_FALSE(stills.empty());
    // Iterates over both vectors through pointers, so neither is copied.
    for (const std::vector<StoredCloudRecord>* photos : {&stills, &crops}) {
        for (const StoredCloudRecord& photo : *photos) {
            // Each failure inside the loop is tagged with the record name.
            SCOPED_TRACE(photo.recordName.toStdString());
            const bool alerts = photo.value("alert").has_value();
            // The optional alert key, when present, comes last.
            EXPECT_EQ(photo.keysAndTypes(), alerts ? photoKeys + QStringList{"alert:int64"} : photoKeys);
            EXPECT_TRUE(isUpperCaseUuid(photo.recordName));
            EXPECT_EQ(photo.fileName, photo.recordName);
            // The photo refers to its incident by record name, with action "none".
            EXPECT_EQ(photo.value("incident")->toObject(),
                      (QJsonObject{{"recordName", id}, {"action", "none"}}));
            EXPECT_EQ(photo.text("incidentID"), id);
            EXPECT_EQ(photo.date("triggeredAt"), triggeredAt);
            EXPECT_EQ(photo.text("triggerType"), QStringLiteral("wake"));
            // The int64 value is read back through text(), so it is compared with the string "1".
            EXPECT_EQ(photo.text("faceDetected"), QStringLiteral("1"));
            if (alerts) {
                EXPECT_EQ(photo.text("alert"), QStringLiteral("1"));
            }

            // The asset file path is relative to the collection and lies under the record's own
            // assets folder.
            const QString file = photo.value("asset")->toObject().value("file").toString();
            EXPECT_TRUE(file.startsWith(photo.recordName + QStringLiteral(".assets/"))) << file.toStdString();
            const QByteArray onServer = contents(QDir(collection).filePath(file));
            // The staged name is capturedAt in milliseconds since the epoch, a dash, then the
            // kind; for example 12345 and "crop" give "12345-crop.jpg".
            const QString staged = QStringLiteral("%1-%2.jpg")
                                       .arg(photo.date("capturedAt").toMSecsSinceEpoch())
                                       .arg(photo.text("kind"));
            // Byte equality shows the upload is the staged file unchanged.
            EXPECT_EQ(onServer, contents(QDir(evidenceFolder).filePath(staged))) << staged.toStdString();
            EXPECT_FALSE(QImage::fromData(onServer, "JPEG").isNull());
        }
    }
    // The first still alerts; its crop, taken at the same moment, never does.
    EXPECT_TRUE(stills.front().value("alert").has_value());
    // The earliest crop and the earliest still share a capture time.
    EXPECT_EQ(crops.front().date("capturedAt"), stills.front().date("capturedAt"));
    EXPECT_FALSE(crops.front().value("alert").has_value());
    // No photo is taken before the trigger time.
    EXPECT_LE(triggeredAt, stills.front().date("capturedAt"));

    // The chord opens code entry, then the digits and Return submit the code.
    ASSERT_TRUE(app.pressKeys({"ctrl+alt+super+d", "2", "4", "6", "8", "Return"}));
    EXPECT_TRUE(app.waitForLine(QRegularExpression("incident: incident " + id + " stopped$"), 5000))
        << lines(app).toStdString();
    EXPECT_EQ(app.stop(), 0);
}

} // namespace
