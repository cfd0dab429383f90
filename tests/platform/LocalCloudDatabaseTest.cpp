#include "platform/linux/cloud/LocalCloudDatabase.h"
#include "support/AwaitTask.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/SpecialFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vellomar;
using platform::CloudAccountStatus;
using platform::CloudAsset;
using platform::CloudErrorCode;
using platform::CloudLocation;
using platform::CloudRecord;
using platform::CloudReference;
using platform::LocalCloudDatabase;
using test::awaitTask;

namespace {

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// Every entry below `root`, relative to it.
QStringList entriesBelow(const QString& root)
{
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries << QDir(root).relativeFilePath(it.next());
    entries.sort();
    return entries;
}

class LocalCloudDatabaseTest : public ::testing::Test {
protected:
    QString folder() const { return root.filePath("Cloud"); }
    QString inFolder(const QString& name) const { return QDir(folder()).filePath(name); }

    QString makePhoto(const QByteArray& bytes)
    {
        const QString path = root.filePath("staged-%1.jpg").arg(++photos);
        writeFile(path, bytes);
        return path;
    }

    std::vector<platform::CloudRecordSaveResult> save(std::vector<CloudRecord> records)
    {
        auto answer = awaitTask(database.saveRecords(std::move(records)));
        EXPECT_TRUE(answer.isOk());
        return answer.isOk() ? answer.value() : std::vector<platform::CloudRecordSaveResult>{};
    }

    test::LogCapture logs;
    QTemporaryDir root;
    test::ManualClock clock;
    LocalCloudDatabase database{folder(), clock};
    int photos = 0;
};

TEST_F(LocalCloudDatabaseTest, keepsEveryValueTypeInKeyOrderAndACopyOfTheAsset)
{
    const QString photo = makePhoto("jpeg bytes");
    const QDateTime capturedAt = QDateTime::fromMSecsSinceEpoch(1767268800123, Qt::UTC);
    const CloudLocation location{48.86, 2.35, 0, 1000, -1, capturedAt.addSecs(5)};
    CloudRecord record("Evidence", "4F1C2D3E-0000-4000-8000-000000000001");
    record.setValue("incident", CloudReference{"INCIDENT-1"});
    record.setValue("kind", QString("still"));
    record.setValue("capturedAt", capturedAt);
    record.setValue("faceDetected", qint64(1));
    record.setValue("big", qint64(-9007199254740993LL));
    record.setValue("location", location);
    record.setValue("asset", CloudAsset{photo});

    const auto results = save({record});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].saved());
    EXPECT_EQ(results[0].recordName, record.recordName());

    // The staged photo may be deleted locally; the database keeps its own copy.
    QFile::remove(photo);
    const auto fetched = awaitTask(database.fetchRecord(record.recordName()));
    ASSERT_TRUE(fetched.isOk()) << fetched.error().description.toStdString();
    const QString copy = inFolder(record.recordName() + ".assets/asset.jpg");
    CloudRecord expected = record;
    expected.setValue("asset", CloudAsset{copy});
    EXPECT_EQ(fetched.value(), expected);
    EXPECT_EQ(fetched.value().keys(),
              QStringList({"incident", "kind", "capturedAt", "faceDetected", "big", "location", "asset"}));
    EXPECT_EQ(readFile(copy), QByteArray("jpeg bytes"));

    const QJsonObject file =
        QJsonDocument::fromJson(readFile(inFolder(record.recordName() + ".json"))).object();
    EXPECT_EQ(file.value("recordType").toString(), QString("Evidence"));
    EXPECT_EQ(file.value("recordName").toString(), record.recordName());
    EXPECT_EQ(file.value("modifiedAt").toString(), QString("2026-01-01T12:00:00.000Z"));
}

TEST_F(LocalCloudDatabaseTest, savingARecordAgainReplacesAllItsKeysAndAssets)
{
    CloudRecord first("Incident", "INCIDENT-1");
    first.setValue("batteryPercent", qint64(40));
    first.setValue("asset", CloudAsset{makePhoto("old")});
    save({first});

    CloudRecord second("Incident", "INCIDENT-1");
    second.setValue("powerSource", QString("ac"));
    second.setValue("photo", CloudAsset{makePhoto("new")});
    save({second});
    auto fetched = awaitTask(database.fetchRecord("INCIDENT-1"));
    ASSERT_TRUE(fetched.isOk());
    EXPECT_EQ(fetched.value().keys(), QStringList({"powerSource", "photo"}));
    EXPECT_EQ(entriesBelow(folder()),
              QStringList({"INCIDENT-1.assets", "INCIDENT-1.assets/photo.jpg", "INCIDENT-1.json"}));

    CloudRecord third("Incident", "INCIDENT-1");
    third.setValue("powerSource", QString("battery"));
    save({third});
    fetched = awaitTask(database.fetchRecord("INCIDENT-1"));
    ASSERT_TRUE(fetched.isOk());
    EXPECT_EQ(fetched.value(), third);
    EXPECT_EQ(entriesBelow(folder()), QStringList({"INCIDENT-1.json"}));
}

TEST_F(LocalCloudDatabaseTest, aBatchAnswersForEachRecordAndAFailedRecordLeavesNoTrace)
{
    CloudRecord incident("Incident", "INCIDENT-1");
    incident.setValue("triggerType", QString("input"));
    CloudRecord evidence("Evidence", "EVIDENCE-1");
    evidence.setValue("asset", CloudAsset{root.filePath("deleted-before-upload.jpg")});

    const auto results = save({incident, evidence});
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0].saved());
    EXPECT_EQ(results[1].recordName, QString("EVIDENCE-1"));
    ASSERT_FALSE(results[1].saved());
    EXPECT_EQ(results[1].error->code, CloudErrorCode::assetFileNotFound);
    EXPECT_FALSE(results[1].error->description.isEmpty());
    EXPECT_EQ(entriesBelow(folder()), QStringList({"INCIDENT-1.json"}));
}

TEST_F(LocalCloudDatabaseTest, missingAndDeletedRecordsAreUnknownItems)
{
    EXPECT_EQ(awaitTask(database.fetchRecord("disarm-request")).error().code, CloudErrorCode::unknownItem);

    CloudRecord record("Evidence", "EVIDENCE-1");
    record.setValue("asset", CloudAsset{makePhoto("bytes")});
    save({record});
    EXPECT_FALSE(awaitTask(database.deleteRecord("EVIDENCE-1")));
    EXPECT_EQ(awaitTask(database.fetchRecord("EVIDENCE-1")).error().code, CloudErrorCode::unknownItem);
    EXPECT_EQ(entriesBelow(folder()), QStringList());
    EXPECT_EQ(awaitTask(database.deleteRecord("EVIDENCE-1"))->code, CloudErrorCode::unknownItem);
}

TEST_F(LocalCloudDatabaseTest, namesThatCouldLeaveTheFolderAreRefusedAndNothingIsWritten)
{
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
        record.setValue("asset", CloudAsset{makePhoto("bytes")});
        const auto results = save({record});
        ASSERT_EQ(results.size(), 1u);
        ASSERT_TRUE(results[0].error) << name.toStdString();
        EXPECT_EQ(results[0].error->code, CloudErrorCode::invalidArguments);
        EXPECT_EQ(awaitTask(database.fetchRecord(name)).error().code, CloudErrorCode::invalidArguments);
        EXPECT_EQ(awaitTask(database.deleteRecord(name))->code, CloudErrorCode::invalidArguments);
    }
    CloudRecord badKey("Evidence", "EVIDENCE-1");
    badKey.setValue("../asset", CloudAsset{makePhoto("bytes")});
    EXPECT_EQ(save({badKey})[0].error->code, CloudErrorCode::invalidArguments);

    EXPECT_EQ(entriesBelow(folder()), QStringList());
    QStringList outside = entriesBelow(root.path());
    outside.removeIf([](const QString& entry) { return entry.startsWith("staged-"); });
    EXPECT_EQ(outside, QStringList({"Cloud"}));
}

TEST_F(LocalCloudDatabaseTest, linksPlacedInTheFolderAreReplacedNotFollowed)
{
    const QString elsewhere = root.filePath("elsewhere");
    writeFile(elsewhere + "/keep.txt", "precious");
    QDir().mkpath(folder());
    QFile::link(elsewhere, inFolder("INCIDENT-1.assets"));
    QFile::link(elsewhere + "/keep.txt", inFolder("INCIDENT-1.json"));

    CloudRecord record("Incident", "INCIDENT-1");
    record.setValue("asset", CloudAsset{makePhoto("bytes")});
    ASSERT_TRUE(save({record})[0].saved());
    EXPECT_EQ(entriesBelow(elsewhere), QStringList({"keep.txt"}));
    EXPECT_EQ(readFile(elsewhere + "/keep.txt"), QByteArray("precious"));
    EXPECT_FALSE(QFileInfo(inFolder("INCIDENT-1.json")).isSymLink());

    QFile::remove(inFolder("INCIDENT-1.assets/asset.jpg"));
    QDir().rmdir(inFolder("INCIDENT-1.assets"));
    QFile::link(elsewhere, inFolder("INCIDENT-1.assets"));
    EXPECT_FALSE(awaitTask(database.deleteRecord("INCIDENT-1")));
    EXPECT_EQ(entriesBelow(elsewhere), QStringList({"keep.txt"}));
}

TEST_F(LocalCloudDatabaseTest, readsRecordsWrittenByOthersWhateverTheirType)
{
    writeFile(inFolder("disarm-request.json"),
              R"({"recordType": "PhoneDisarm", "values": [
                    {"key": "requestedAt", "type": "date", "value": "2026-01-01T13:00:00+01:00"},
                    {"key": "count", "type": "int64", "value": 3}]})");
    writeFile(inFolder("web-push-devices.json"),
              R"({"values": [{"key": "devices", "type": "text", "value": "[]"}]})");

    const auto request = awaitTask(database.fetchRecord("disarm-request"));
    ASSERT_TRUE(request.isOk()) << request.error().description.toStdString();
    EXPECT_EQ(request.value().recordType(), QString("PhoneDisarm"));
    EXPECT_EQ(request.value().valueAs<QDateTime>("requestedAt"), clock.now());
    EXPECT_EQ(request.value().valueAs<qint64>("count"), 3);

    const auto devices = awaitTask(database.fetchRecord("web-push-devices"));
    ASSERT_TRUE(devices.isOk());
    EXPECT_EQ(devices.value().valueAs<QString>("devices"), QString("[]"));
    EXPECT_FALSE(devices.value().valueAs<QDateTime>("devices"));
}

TEST_F(LocalCloudDatabaseTest, aDamagedRecordFileIsAnErrorForThatFetch)
{
    const QByteArray damaged[] = {
        "not json",
        "[1, 2]",
        R"({"values": 3})",
        R"({"values": [{"type": "text", "value": "no key"}]})",
        R"({"values": [{"key": "at", "type": "date", "value": "yesterday"}]})",
        R"({"values": [{"key": "at", "type": "date", "value": "2026-01-01T12:00:00"}]})",
        R"({"values": [{"key": "n", "type": "int64", "value": 1.5}]})",
        R"({"values": [{"key": "n", "type": "color", "value": "red"}]})",
        R"({"values": [{"key": "where", "type": "location", "value": {"latitude": 1}}]})",
        R"({"values": [{"key": "asset", "type": "asset", "value": {"file": "../../etc/passwd"}}]})",
        R"({"values": [{"key": "asset", "type": "asset", "value": {"file": "other.assets/a.jpg"}}]})",
    };
    for (const QByteArray& content : damaged) {
        writeFile(inFolder("web-push-devices.json"), content);
        const auto fetched = awaitTask(database.fetchRecord("web-push-devices"));
        ASSERT_FALSE(fetched.isOk()) << content.toStdString();
        EXPECT_EQ(fetched.error().code, CloudErrorCode::internalError);
        EXPECT_TRUE(fetched.error().description.contains("web-push-devices.json")) << content.toStdString();
    }
}

TEST_F(LocalCloudDatabaseTest, aSpecialFileInPlaceOfARecordIsAnErrorNotAWait)
{
    QDir().mkpath(folder());
    ASSERT_TRUE(test::makeFifo(inFolder("disarm-request.json")));
    ASSERT_TRUE(test::makeLink("/dev/zero", inFolder("web-push-devices.json")));
    writeFile(inFolder("big.json"), R"({"values": [{"key": "t", "type": "text", "value": ")" +
                                        QByteArray(5 * 1024 * 1024, 'x') + "\"}]}");
    const test::FifoWatchdog watchdog(inFolder("disarm-request.json"));
    for (const char* name : {"disarm-request", "web-push-devices", "big"}) {
        const auto fetched = awaitTask(database.fetchRecord(name));
        ASSERT_FALSE(fetched.isOk()) << name;
        EXPECT_EQ(fetched.error().code, CloudErrorCode::internalError) << name;
    }
    EXPECT_FALSE(watchdog.tripped());
}

TEST_F(LocalCloudDatabaseTest, whatIsWrittenIsTheOwnersAloneWhateverTheUmask)
{
    const test::ScopedUmask usual(022);
    LocalCloudDatabase nested(root.filePath("Sync/Vellomar"), clock);
    CloudRecord record("Incident", "INCIDENT-1");
    record.setValue("asset", CloudAsset{makePhoto("bytes")});
    const auto saved = awaitTask(nested.saveRecords({record}));
    ASSERT_TRUE(saved.isOk());
    ASSERT_TRUE(saved.value()[0].saved());
    for (const char* entry : {"Sync", "Sync/Vellomar", "Sync/Vellomar/INCIDENT-1.assets"})
        EXPECT_EQ(test::entryMode(root.filePath(entry)), 0700u) << entry;
    for (const char* entry : {"Sync/Vellomar/INCIDENT-1.json", "Sync/Vellomar/INCIDENT-1.assets/asset.jpg"})
        EXPECT_EQ(test::entryMode(root.filePath(entry)), 0600u) << entry;
}

TEST_F(LocalCloudDatabaseTest, theAccountIsAvailableWhenTheFolderCanBeCreatedAndWritten)
{
    const auto status = awaitTask(database.accountStatus());
    ASSERT_TRUE(status.isOk());
    EXPECT_EQ(status.value(), CloudAccountStatus::available);
    EXPECT_EQ(QFile::permissions(folder()) & 0x0077, QFileDevice::Permissions{}); // for the owner alone
    EXPECT_EQ(entriesBelow(folder()), QStringList());

    writeFile(root.filePath("plain-file"), "");
    // A folder below a plain file cannot be created; /proc exists but takes no files, even from root.
    for (const QString& unusable : {root.filePath("plain-file/Cloud"), QString("/proc")}) {
        LocalCloudDatabase elsewhere(unusable, clock);
        const auto unusableStatus = awaitTask(elsewhere.accountStatus());
        ASSERT_TRUE(unusableStatus.isOk());
        EXPECT_EQ(unusableStatus.value(), CloudAccountStatus::noAccount) << unusable.toStdString();
    }
    LocalCloudDatabase uncreatable(root.filePath("plain-file/Cloud"), clock);
    const auto saved = awaitTask(uncreatable.saveRecords({CloudRecord("Incident", "INCIDENT-1")}));
    ASSERT_FALSE(saved.isOk());
    EXPECT_EQ(saved.error().code, CloudErrorCode::notAuthenticated);
}

TEST(LocalCloudDatabaseFolderTest, theOwnerMayChooseAnotherAbsoluteFolder)
{
    test::LogCapture logs;
    QTemporaryDir dir;
    platform::UserDefaults defaults(dir.filePath("defaults.json"));
    const QString appData = "/home/owner/.local/share/Vellomar";
    const struct {
        std::optional<QString> setting;
        QString folder;
    } cases[] = {
        {std::nullopt, "/home/owner/.local/share/Vellomar/Cloud"},
        {QString(""), "/home/owner/.local/share/Vellomar/Cloud"},
        {QString("Sync/Vellomar"), "/home/owner/.local/share/Vellomar/Cloud"},
        {QString("/home/owner/Sync/Vellomar/"), "/home/owner/Sync/Vellomar"},
    };
    for (const auto& [setting, folder] : cases) {
        if (setting)
            defaults.setString(LocalCloudDatabase::folderSettingKey, *setting);
        EXPECT_EQ(LocalCloudDatabase::chosenFolder(defaults, appData), folder);
    }
    EXPECT_EQ(logs.messages("app", platform::LogLevel::error),
              QStringList({"cloud folder setting is not an absolute path: Sync/Vellomar"}));
}

} // namespace
