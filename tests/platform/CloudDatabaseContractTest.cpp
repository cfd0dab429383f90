/*
 * Runs one typed suite against two cloud database back ends, a local folder and a WebDAV server,
 * and holds both to the same answers. Each back end class offers database() and storage(), the
 * folder on this machine where the records end up. The fixture template builds on these: it stages
 * photos, saves batches and polls storage until it holds given entries. The checks read both
 * through the database and straight from storage, where a record is a <name>.json file and its
 * files sit in <name>.assets/<key>.jpg. Between them they cover value round trips, fetching named
 * keys, file modes, replacement on a second save, per-record batch answers, unknown and refused
 * names, files written by others and the account status.
 */
#include "platform/BuildConfig.h"
#include "platform/linux/cloud/LocalCloudDatabase.h"
#include "platform/linux/cloud/WebDavCloudDatabase.h"
#include "support/AwaitTask.h"
#include "support/CloudDatabaseTeardown.h"
#include "support/FileHazards.h"
#include "support/FileTree.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/TestSecretService.h"
#include "support/TestWebDavServer.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

// The behaviour every cloud database back end owes its callers, run unchanged against each.

using namespace vellomar;
using platform::CloudAsset;
using platform::CloudErrorCode;
using platform::CloudLocation;
using platform::CloudRecord;
using platform::CloudReference;
using test::awaitTask;
using test::entriesBelow;
using test::readFile;

namespace {

// The records' own folder on this machine: the local folder itself.
class LocalBackEnd {
public:
    // Hands out the database by reference; it lives as long as this back end.
    platform::CloudDatabase& database() { return m_database; }
    // The same path the database was given, so the tests can read its files directly.
    QString storage() const { return m_dir.filePath("Cloud"); }

private:
    // Declared before m_database, whose initialiser reads this folder's path, since members are
    // built in declaration order.
    QTemporaryDir m_dir;
    test::ManualClock m_clock;
    platform::LocalCloudDatabase m_database{m_dir.filePath("Cloud"), m_clock};
};

// The records on Apache mod_dav over TLS on loopback, the password in gnome-keyring; their
// folder on this machine is the one the server serves.
class WebDavBackEnd {
public:
    // Member initialisers have already run when this body stores the password, so the server and
    // the database exist at that point. EXPECT reports a failed setup without leaving the
    // constructor early.
    WebDavBackEnd()
    {
        auto& secrets = test::TestSecretService::shared();
        EXPECT_TRUE(secrets.startKeyring());
        EXPECT_TRUE(secrets.storePassword(build::appId, "owner", "app password"));
        EXPECT_TRUE(m_server.isRunning()) << m_server.errorLog().toStdString();
    }
    // Runs before any member is destroyed, so the database is closed while the server it talks to
    // is still up.
    ~WebDavBackEnd() { test::closeAndSettle(m_database); }

    platform::CloudDatabase& database() { return m_database; }
    QString storage() const { return m_server.collectionFolder(); }

private:
    QTemporaryDir m_cache;
    test::ManualClock m_clock;
    // Declared before m_database, whose initialiser reads the server's URL and certificates.
    test::TestWebDavServer m_server{"owner", "app password"};
    platform::WebDavCloudDatabase m_database{
        {m_server.url(), "owner", build::appId, m_cache.filePath("assets"), m_server.caCertificates()},
        m_clock};
};

template <typename BackEnd> class CloudDatabaseContractTest : public ::testing::Test {
protected:
    // Back ends are reached only through these, so each test body reads the same for both.
    platform::CloudDatabase& database() { return backEnd.database(); }
    QString inStorage(const QString& name) const { return QDir(backEnd.storage()).filePath(name); }

    QString makePhoto(const QByteArray& bytes)
    {
        // ++photos makes each staged name unique within a test: staged-1.jpg, staged-2.jpg and so
        // on.
        const QString path = staging.filePath(QStringLiteral("staged-%1.jpg").arg(++photos));
        EXPECT_TRUE(test::writeFile(path, bytes));
        return path;
    }

    std::vector<platform::CloudRecordSaveResult> save(std::vector<CloudRecord> records)
    {
        // awaitTask waits for the coroutine to finish; a failed batch records a test failure and
        // yields an empty list.
        auto answer = awaitTask(database().saveRecords(std::move(records)));
        EXPECT_TRUE(answer.isOk()) << answer.error().description.toStdString();
        return answer.isOk() ? answer.value() : std::vector<platform::CloudRecordSaveResult>{};
    }

    void expectStorageToHold(const QStringList& entries)
    {
        // Polls for up to ten seconds, so entries the back end removes some time after answering
        // do not fail the test.
        EXPECT_TRUE(QTest::qWaitFor([&] { return entriesBelow(backEnd.storage()) == entries; }, 10000))
            << entriesBelow(backEnd.storage()).join(' ').toStdString();
    }

    // Declared first, so it exists before the back end is built and outlives its teardown.
    test::LogCapture logs;
    QTemporaryDir staging;
    BackEnd backEnd;
    int photos = 0;
};

using BackEnds = ::testing::Types<LocalBackEnd, WebDavBackEnd>;
class BackEndNames {
public:
    // Names the two instantiations Local and WebDav in test names; the type's index is ignored.
    template <typename T> static std::string GetName(int)
    {
        return std::is_same_v<T, LocalBackEnd> ? "Local" : "WebDav";
    }
};
TYPED_TEST_SUITE(CloudDatabaseContractTest, BackEnds, BackEndNames);

TYPED_TEST(CloudDatabaseContractTest, keepsEveryValueTypeInKeyOrderAndTheAssetsBytes)
{
    const QString photo = this->makePhoto("jpeg bytes");
    const QDateTime capturedAt = QDateTime::fromMSecsSinceEpoch(1767268800123, Qt::UTC);
    CloudRecord record("Evidence", "4F1C2D3E-0000-4000-8000-000000000001");
    record.setValue("incident", CloudReference{"INCIDENT-1"});
    record.setValue("kind", QString("still"));
    record.setValue("capturedAt", capturedAt);
    record.setValue("faceDetected", qint64(1));
    // This is 2^53 + 1 in size, too large for a JSON double to hold exactly, so the value must
    // come back as the same int64.
    record.setValue("big", qint64(-9007199254740993LL));
    record.setValue("location", CloudLocation{48.86, 2.35, 0, 1000, -1, capturedAt.addSecs(5)});
    record.setValue("asset", CloudAsset{photo});

    const auto results = this->save({record});
    // One answer per record, naming it, with no error.
    ASSERT_EQ(results, (std::vector<platform::CloudRecordSaveResult>{{record.recordName(), std::nullopt}}));

    // The staged photo may be deleted once saved; the database keeps its own copy.
    QFile::remove(photo);
    const auto fetched = awaitTask(this->database().fetchRecord(record.recordName()));
    ASSERT_TRUE(fetched.isOk()) << fetched.error().description.toStdString();
    // Inside the template the call goes through this, so its type is dependent and valueAs needs
    // the template keyword.
    const auto asset = fetched.value().template valueAs<CloudAsset>("asset");
    ASSERT_TRUE(asset);
    EXPECT_EQ(readFile(asset->filePath), QByteArray("jpeg bytes"));
    // The fetched record matches the saved one in every value, except that its asset now points at
    // the database's own copy.
    CloudRecord expected = record;
    expected.setValue("asset", *asset);
    EXPECT_EQ(fetched.value(), expected);
    // Keys come back in the order they were set, not sorted.
    EXPECT_EQ(fetched.value().keys(),
              QStringList({"incident", "kind", "capturedAt", "faceDetected", "big", "location", "asset"}));
    // On disk an asset sits under <record>.assets, named after its key with a .jpg ending.
    EXPECT_EQ(readFile(this->inStorage(record.recordName() + ".assets/asset.jpg")), QByteArray("jpeg bytes"));

    const QJsonObject file =
        QJsonDocument::fromJson(readFile(this->inStorage(record.recordName() + ".json"))).object();
    EXPECT_EQ(file.value("recordType").toString(), QString("Evidence"));
    EXPECT_EQ(file.value("recordName").toString(), record.recordName());
    // modifiedAt is written in UTC with milliseconds and a trailing Z.
    EXPECT_EQ(file.value("modifiedAt").toString(), QString("2026-01-01T12:00:00.000Z"));
}

TYPED_TEST(CloudDatabaseContractTest, aFetchAnswersOnlyTheKeysItNamesInTheRecordsOrder)
{
    CloudRecord record("Evidence", "EVIDENCE-1");
    record.setValue("kind", QString("still"));
    record.setValue("asset", CloudAsset{this->makePhoto("jpeg bytes")});
    record.setValue("faceDetected", qint64(1));
    ASSERT_EQ(this->save({record})[0].error, std::nullopt);

    // Keys come back in the record's order, not the order asked for, and the unknown "x" is left
    // out rather than failing the fetch.
    const auto named =
        awaitTask(this->database().fetchRecord("EVIDENCE-1", QStringList{"faceDetected", "kind", "x"}));
    ASSERT_TRUE(named.isOk()) << named.error().description.toStdString();
    EXPECT_EQ(named.value().keys(), QStringList({"kind", "faceDetected"}));
    // An empty list answers no keys at all, unlike leaving the list out, which fetches every key
    // as in the test above.
    const auto none = awaitTask(this->database().fetchRecord("EVIDENCE-1", QStringList{}));
    ASSERT_TRUE(none.isOk());
    EXPECT_EQ(none.value().keys(), QStringList());
}

// A named key is a value the caller reads; a file under it is never fetched.
TYPED_TEST(CloudDatabaseContractTest, aNamedKeyThatHoldsAFileFailsTheFetch)
{
    CloudRecord record("DisarmRequest", "disarm-request");
    record.setValue("requestedAt", CloudAsset{this->makePhoto(QByteArray(1024, 'j'))});
    ASSERT_EQ(this->save({record})[0].error, std::nullopt);

    // Asking for a key whose value is a file fails with invalidArguments, and the description
    // names that key.
    const auto fetched =
        awaitTask(this->database().fetchRecord("disarm-request", QStringList{"requestedAt"}));
    ASSERT_FALSE(fetched.isOk());
    EXPECT_EQ(fetched.error().code, CloudErrorCode::invalidArguments);
    EXPECT_TRUE(fetched.error().description.contains("requestedAt"))
        << fetched.error().description.toStdString();
}

// The copies on this machine hold photos of whoever used it.
TYPED_TEST(CloudDatabaseContractTest, theAssetCopiesOnThisMachineAreTheOwnersAlone)
{
    // Under the common 022 umask, new files would be group and world readable; the database must
    // still leave 0600 on the copy and 0700 on its folder.
    const test::ScopedUmask usual(022);
    CloudRecord record("Evidence", "4F1C2D3E-0000-4000-8000-000000000002");
    record.setValue("asset", CloudAsset{this->makePhoto("jpeg bytes")});
    ASSERT_EQ(this->save({record})[0].error, std::nullopt);

    const auto fetched = awaitTask(this->database().fetchRecord(record.recordName()));
    ASSERT_TRUE(fetched.isOk()) << fetched.error().description.toStdString();
    const auto asset = fetched.value().template valueAs<CloudAsset>("asset");
    ASSERT_TRUE(asset);
    EXPECT_EQ(test::entryMode(asset->filePath), 0600u);
    EXPECT_EQ(test::entryMode(QFileInfo(asset->filePath).absolutePath()), 0700u);
}

TYPED_TEST(CloudDatabaseContractTest, savingARecordAgainReplacesAllItsKeysAndAssets)
{
    CloudRecord first("Incident", "INCIDENT-1");
    first.setValue("batteryPercent", qint64(40));
    first.setValue("asset", CloudAsset{this->makePhoto("old")});
    this->save({first});

    CloudRecord second("Incident", "INCIDENT-1");
    second.setValue("powerSource", QString("ac"));
    second.setValue("photo", CloudAsset{this->makePhoto("new")});
    this->save({second});
    auto fetched = awaitTask(this->database().fetchRecord("INCIDENT-1"));
    ASSERT_TRUE(fetched.isOk()) << fetched.error().description.toStdString();
    // Neither batteryPercent nor the old asset survives: a second save replaces the record whole.
    EXPECT_EQ(fetched.value().keys(), QStringList({"powerSource", "photo"}));
    // What the new version no longer names may go after the save has answered.
    this->expectStorageToHold({"INCIDENT-1.assets", "INCIDENT-1.assets/photo.jpg", "INCIDENT-1.json"});

    CloudRecord third("Incident", "INCIDENT-1");
    third.setValue("powerSource", QString("battery"));
    this->save({third});
    fetched = awaitTask(this->database().fetchRecord("INCIDENT-1"));
    ASSERT_TRUE(fetched.isOk());
    EXPECT_EQ(fetched.value(), third);
    // A version with no files leaves no .assets folder behind.
    this->expectStorageToHold({"INCIDENT-1.json"});
}

TYPED_TEST(CloudDatabaseContractTest, aBatchAnswersForEachRecordAndAFailedRecordLeavesNoTrace)
{
    CloudRecord incident("Incident", "INCIDENT-1");
    incident.setValue("triggerType", QString("input"));
    CloudRecord evidence("Evidence", "EVIDENCE-1");
    // This file is never created, so this record's save fails.
    evidence.setValue("asset", CloudAsset{this->staging.filePath("deleted-before-upload.jpg")});
    CloudRecord notice("Evidence", "NOTICE-1");
    notice.setValue("kind", QString("notice"));

    // The incident comes before the failing record and the notice after it, to show the failure
    // stops neither.
    const auto results = this->save({incident, evidence, notice});
    ASSERT_EQ(results.size(), 3u);
    EXPECT_TRUE(results[0].saved()) << results[0].error->description.toStdString();
    EXPECT_EQ(results[1].recordName, QString("EVIDENCE-1"));
    ASSERT_FALSE(results[1].saved());
    EXPECT_EQ(results[1].error->code, CloudErrorCode::assetFileNotFound);
    EXPECT_FALSE(results[1].error->description.isEmpty());
    EXPECT_TRUE(results[2].saved()) << results[2].error->description.toStdString();
    // There is no EVIDENCE-1.json and no .assets folder: the failed record left nothing in
    // storage.
    EXPECT_EQ(entriesBelow(this->backEnd.storage()), QStringList({"INCIDENT-1.json", "NOTICE-1.json"}));
}

TYPED_TEST(CloudDatabaseContractTest, missingAndDeletedRecordsAreUnknownItems)
{
    EXPECT_EQ(awaitTask(this->database().fetchRecord("disarm-request")).error().code,
              CloudErrorCode::unknownItem);

    CloudRecord record("Evidence", "EVIDENCE-1");
    record.setValue("asset", CloudAsset{this->makePhoto("bytes")});
    this->save({record});
    // A successful delete answers with no error, and both the record's json and its assets go.
    EXPECT_EQ(awaitTask(this->database().deleteRecord("EVIDENCE-1")), std::nullopt);
    EXPECT_EQ(awaitTask(this->database().fetchRecord("EVIDENCE-1")).error().code,
              CloudErrorCode::unknownItem);
    EXPECT_EQ(entriesBelow(this->backEnd.storage()), QStringList());
    // Deleting again reports unknownItem rather than succeeding.
    EXPECT_EQ(awaitTask(this->database().deleteRecord("EVIDENCE-1"))->code, CloudErrorCode::unknownItem);
}

TYPED_TEST(CloudDatabaseContractTest, namesThatCouldLeaveTheCollectionAreRefusedAndNothingIsWritten)
{
    // Covers an empty name, dot and parent names, path separators of either kind, an absolute
    // path, a line break, NUL, DEL and an overlong name.
    const QString hostileNames[] = {"",
                                    ".",
                                    "..",
                                    "../escape",
                                    "a/b",
                                    "/tmp/absolute",
                                    "a\\b",
                                    "line\nbreak",
                                    QString("nul") + QChar(0) + "x",
                                    QString("del") + QChar(0x7f),
                                    QString(300, 'x')};
    for (const QString& name : hostileNames) {
        CloudRecord record("Incident", name);
        record.setValue("asset", CloudAsset{this->makePhoto("bytes")});
        const auto results = this->save({record});
        ASSERT_EQ(results.size(), 1u);
        ASSERT_TRUE(results[0].error) << name.toStdString();
        EXPECT_EQ(results[0].error->code, CloudErrorCode::invalidArguments);
        // Fetch and delete refuse each of these names with the same code.
        EXPECT_EQ(awaitTask(this->database().fetchRecord(name)).error().code,
                  CloudErrorCode::invalidArguments);
        EXPECT_EQ(awaitTask(this->database().deleteRecord(name))->code, CloudErrorCode::invalidArguments);
    }
    CloudRecord badKey("Evidence", "EVIDENCE-1");
    // A key becomes part of a file name too, so one holding a path is refused like a bad record
    // name.
    badKey.setValue("../asset", CloudAsset{this->makePhoto("bytes")});
    EXPECT_EQ(this->save({badKey})[0].error->code, CloudErrorCode::invalidArguments);

    EXPECT_EQ(entriesBelow(this->backEnd.storage()), QStringList());
    const QFileInfo storage(this->backEnd.storage());
    // The parent of storage holds only the storage folder itself, so nothing was written beside
    // it.
    EXPECT_EQ(entriesBelow(storage.absolutePath()), QStringList({storage.fileName()}));
}

// What a URL gives meaning to ("?", "#", "%", spaces, ":") is only ever part of the name.
TYPED_TEST(CloudDatabaseContractTest, namesWithCharactersThatMeanSomethingInAUrlStayNames)
{
    // Each would carry meaning inside a URL: a query, a fragment, an escape or parameters.
    // "%2e%2e" would read as a parent name if unescaped, and "..." is not a dot name.
    const QString names[] = {"what? #1", "100%25 sure", "a:b;c=d&e", "%2e%2e", "caf\u00e9 \u2615", "..."};
    for (const QString& name : names) {
        CloudRecord record("Incident", name);
        record.setValue("triggerType", QString("power"));
        // The asset holds the name's own bytes, so a mixed-up file would show on reading.
        record.setValue("asset", CloudAsset{this->makePhoto(name.toUtf8())});
        ASSERT_TRUE(this->save({record})[0].saved()) << name.toStdString();
        // The file on disk carries the name exactly as given.
        EXPECT_TRUE(QFile::exists(this->inStorage(name + ".json"))) << name.toStdString();
        const auto fetched = awaitTask(this->database().fetchRecord(name));
        ASSERT_TRUE(fetched.isOk()) << name.toStdString() << ": "
                                    << fetched.error().description.toStdString();
        EXPECT_EQ(fetched.value().recordName(), name);
        EXPECT_EQ(readFile(fetched.value().template valueAs<CloudAsset>("asset")->filePath), name.toUtf8());
        EXPECT_EQ(awaitTask(this->database().deleteRecord(name)), std::nullopt) << name.toStdString();
    }
    // Every record was deleted again, so storage ends empty.
    EXPECT_EQ(entriesBelow(this->backEnd.storage()), QStringList());
}

TYPED_TEST(CloudDatabaseContractTest, readsRecordsWrittenByOthers)
{
    // The files are written straight into storage, as another writer would, with no database call.
    QDir().mkpath(this->backEnd.storage());
    test::writeFile(this->inStorage("disarm-request.json"),
                    R"({"recordType": "PhoneDisarm", "values": [
                    {"key": "requestedAt", "type": "date", "value": "2026-01-01T13:00:00+01:00"},
                    {"key": "count", "type": "int64", "value": 3}]})");
    test::writeFile(this->inStorage("web-push-devices.json"), "not json");

    const auto request = awaitTask(this->database().fetchRecord("disarm-request"));
    ASSERT_TRUE(request.isOk()) << request.error().description.toStdString();
    EXPECT_EQ(request.value().recordType(), QString("PhoneDisarm"));
    // The +01:00 offset is read as the same instant, one hour earlier in UTC.
    EXPECT_EQ(request.value().template valueAs<QDateTime>("requestedAt"),
              QDateTime::fromString("2026-01-01T12:00:00Z", Qt::ISODate));
    EXPECT_EQ(request.value().template valueAs<qint64>("count"), 3);

    const auto devices = awaitTask(this->database().fetchRecord("web-push-devices"));
    ASSERT_FALSE(devices.isOk());
    // A file that is not JSON is an internal error whose description names the file.
    EXPECT_EQ(devices.error().code, CloudErrorCode::internalError);
    EXPECT_TRUE(devices.error().description.contains("web-push-devices.json"));
}

TYPED_TEST(CloudDatabaseContractTest, anAccountIsAvailableOnceConfigured)
{
    // With the back end set up as in this fixture, the account reads as available.
    const auto status = awaitTask(this->database().accountStatus());
    ASSERT_TRUE(status.isOk());
    EXPECT_EQ(status.value(), platform::CloudAccountStatus::available);
}

} // namespace
