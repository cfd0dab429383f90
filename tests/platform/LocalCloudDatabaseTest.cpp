/*
 * Tests a cloud database that keeps each record in a folder as a name.json file, with its assets
 * copied into a name.assets folder. The tests cover what is particular to the folder: asset paths,
 * links and swapped folders, damaged or special record files, permissions, account availability
 * and how the folder is chosen from a setting. The fixture gives each test a temporary root, a
 * manual clock, a log capture and a database over root/Cloud, and awaitTask runs each coroutine to
 * its end before the test checks the folder.
 */
#include "platform/linux/cloud/LocalCloudDatabase.h"
#include "support/AwaitTask.h"
#include "support/FileHazards.h"
#include "support/FileTree.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace vellomar;
using platform::CloudAccountStatus;
using platform::CloudAsset;
using platform::CloudErrorCode;
using platform::CloudRecord;
using platform::LocalCloudDatabase;
using test::awaitTask;
using test::entriesBelow;
using test::readFile;
using test::writeFile;

namespace {

class LocalCloudDatabaseTest : public ::testing::Test {
protected:
    // root/Cloud need not exist yet; the database creates it when needed.
    QString folder() const { return root.filePath("Cloud"); }
    QString inFolder(const QString& name) const { return QDir(folder()).filePath(name); }

    // Each photo gets a unique name from the counter and lives outside the folder, so a save must
    // copy it in.
    QString makePhoto(const QByteArray& bytes)
    {
        const QString path = root.filePath("staged-%1.jpg").arg(++photos);
        writeFile(path, bytes);
        return path;
    }

    // Records a failed save as a test failure and then returns an empty vector.
    std::vector<platform::CloudRecordSaveResult> save(std::vector<CloudRecord> records)
    {
        auto answer = awaitTask(database.saveRecords(std::move(records)));
        EXPECT_TRUE(answer.isOk());
        return answer.isOk() ? answer.value() : std::vector<platform::CloudRecordSaveResult>{};
    }

    // Members are built in declaration order, so root and clock exist before database, and logs
    // captures anything logged while it is built.
    test::LogCapture logs;
    QTemporaryDir root;
    test::ManualClock clock;
    LocalCloudDatabase database{folder(), clock};
    int photos = 0;
};

// What every back end does is in CloudDatabaseContractTest; these are the folder's own ways.

TEST_F(LocalCloudDatabaseTest, aFetchedAssetPointsAtTheFoldersOwnCopy)
{
    CloudRecord record("Evidence", "EVIDENCE-1");
    record.setValue("asset", CloudAsset{makePhoto("jpeg bytes")});
    ASSERT_TRUE(save({record})[0].saved());

    // The fetched asset points into the record's own .assets folder, here as asset.jpg, not at the
    // staged photo.
    const auto fetched = awaitTask(database.fetchRecord("EVIDENCE-1"));
    ASSERT_TRUE(fetched.isOk());
    EXPECT_EQ(fetched.value().valueAs<CloudAsset>("asset"),
              CloudAsset{inFolder("EVIDENCE-1.assets/asset.jpg")});
}

// Links already at the .json and .assets names are replaced by real entries, and the linked folder
// and file keep their content. Later, a delete must answer false for a .assets link and leave its
// target untouched.
TEST_F(LocalCloudDatabaseTest, linksPlacedInTheFolderAreReplacedNotFollowed)
{
    const QString elsewhere = root.filePath("elsewhere");
    QDir().mkpath(elsewhere);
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

TEST_F(LocalCloudDatabaseTest, anAssetsFolderSwappedForALinkWhileItIsDeletedLeavesTheLinksTargetAlone)
{
    const QString elsewhere = root.filePath("elsewhere");
    // Many files, so the removal is still under way when the folder is swapped.
    ASSERT_TRUE(test::fillFolder(elsewhere, 500));
    ASSERT_TRUE(test::fillFolder(inFolder("disarm-request.assets"), 500));
    writeFile(inFolder("disarm-request.json"), R"({"values": []})");
    // Swaps the record's assets folder for a link to elsewhere when the folder is opened, in the
    // middle of its removal.
    const test::SwapOnOpen swap(inFolder("disarm-request.assets"), elsewhere);
    EXPECT_FALSE(awaitTask(database.deleteRecord("disarm-request")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return swap.swapped(); }, 10000));
    // All 500 files at the link's target survive.
    EXPECT_EQ(entriesBelow(elsewhere).size(), 500);
}

// A link at the database's own folder name is moved aside as Cloud.corrupt, replaced by a real
// folder with mode 0700 and logged as one error. A database built with true as its third argument
// (the owner's chosen folder) instead writes through its link.
TEST_F(LocalCloudDatabaseTest, whatIsNotAFolderAtOurFoldersNameIsKeptAsideButTheOwnersFolderMayBeALink)
{
    const QString elsewhere = root.filePath("elsewhere");
    QDir().mkpath(elsewhere);
    ASSERT_TRUE(test::makeLink(elsewhere, folder()));
    ASSERT_TRUE(save({CloudRecord("Incident", "INCIDENT-1")})[0].saved());
    EXPECT_EQ(entriesBelow(elsewhere), QStringList());
    EXPECT_EQ(test::entryType(folder() + ".corrupt"), "link");
    EXPECT_EQ(test::entryType(inFolder("INCIDENT-1.json")), "file");
    EXPECT_EQ(test::entryMode(folder()), 0700u);
    EXPECT_EQ(logs.messages("app", platform::LogLevel::error).size(), 1);

    ASSERT_TRUE(test::makeLink(elsewhere, root.filePath("Synced")));
    LocalCloudDatabase owners(root.filePath("Synced"), clock, true);
    ASSERT_TRUE(awaitTask(owners.saveRecords({CloudRecord("Incident", "INCIDENT-2")})).isOk());
    EXPECT_EQ(entriesBelow(elsewhere), QStringList{"INCIDENT-2.json"});
    EXPECT_EQ(test::entryType(root.filePath("Synced")), "link");
}

TEST_F(LocalCloudDatabaseTest, aDamagedRecordFileIsAnErrorForThatFetch)
{
    // Each content must make the fetch fail with internalError and a description naming the file.
    // This includes asset paths that leave the folder or point into another record's assets.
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
    QDir().mkpath(folder());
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
    // A FIFO, a link to an endless device and a record of more than 5 MiB must each give an
    // internalError instead of blocking; the watchdog must not trip.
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
    // Under umask 022 new folders would normally be 0755 and files 0644. Here every folder,
    // including the intermediate Sync, must be 0700 and every file 0600.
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
    // Mask 0x0077 keeps only the group and other bits, which must all be clear.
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
    // A save where the folder cannot be created fails as notAuthenticated.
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
    // An absent, empty or relative setting falls back to appData/Cloud with false. An absolute
    // path is used with its trailing slash removed and true.
    const struct {
        std::optional<QString> setting;
        LocalCloudDatabase::Folder folder;
    } cases[] = {
        {std::nullopt, {"/home/owner/.local/share/Vellomar/Cloud", false}},
        {QString(""), {"/home/owner/.local/share/Vellomar/Cloud", false}},
        {QString("Sync/Vellomar"), {"/home/owner/.local/share/Vellomar/Cloud", false}},
        {QString("/home/owner/Sync/Vellomar/"), {"/home/owner/Sync/Vellomar", true}},
    };
    for (const auto& [setting, folder] : cases) {
        if (setting)
            defaults.setString(LocalCloudDatabase::folderSettingKey, *setting);
        EXPECT_EQ(LocalCloudDatabase::chosenFolder(defaults, appData), folder);
    }
    // Only the relative setting is logged, as exactly one error; the empty one is not.
    EXPECT_EQ(logs.messages("app", platform::LogLevel::error),
              QStringList({"cloud folder setting is not an absolute path: Sync/Vellomar"}));
}

} // namespace
