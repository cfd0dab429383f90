#include "alarm/EvidenceStore.h"
#include "support/FileHazards.h"
#include "support/FileTree.h"
#include "support/LogCapture.h"
#include "support/Printers.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace vellomar;

namespace {

QDateTime utc(qint64 secondsSinceEpoch)
{
    return QDateTime::fromSecsSinceEpoch(secondsSinceEpoch, Qt::UTC);
}

IncidentSummary summary(const QString& id, qint64 at, std::optional<int> battery = 80)
{
    return {id, QStringLiteral("input"), utc(at), battery, true};
}

class EvidenceStoreTest : public ::testing::Test {
protected:
    QString root() const { return dir.filePath("Evidence"); }
    QString path(const QString& relative) const { return QDir(root()).filePath(relative); }

    void write(const QString& relative, const QByteArray& content) const
    {
        const QString file = path(relative);
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(content);
    }

    QByteArray read(const QString& relative) const
    {
        QFile in(path(relative));
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }

    QTemporaryDir dir;
    EvidenceStore store{root()};
};

TEST_F(EvidenceStoreTest, defaultRootIsTheEvidenceFolderOfTheDataFolderAndNothingIsCreated)
{
    qputenv("XDG_DATA_HOME", dir.path().toLocal8Bit());
    EXPECT_EQ(EvidenceStore().root(), dir.filePath("Vellomar/Evidence"));
    EXPECT_TRUE(store.list().empty());
    EXPECT_FALSE(QFileInfo::exists(root()));
}

TEST_F(EvidenceStoreTest, savesCompactlyInKeyOrderAndListsNewestFirst)
{
    ASSERT_FALSE(store.save(summary("A", 1000)));
    ASSERT_FALSE(store.save(summary("B", 3000, std::nullopt)));
    ASSERT_FALSE(store.save(summary("C", 2000)));

    EXPECT_EQ(read("A/incident.json"),
              QByteArray(R"({"id":"A","trigger":"input","triggeredAt":"1970-01-01T00:16:40Z",)"
                         R"("batteryPercent":80,"onACPower":true})"));
    EXPECT_EQ(
        read("B/incident.json"),
        QByteArray(R"({"id":"B","trigger":"input","triggeredAt":"1970-01-01T00:50:00Z","onACPower":true})"));

    const std::vector<IncidentSummary> expected{summary("B", 3000, std::nullopt), summary("C", 2000),
                                                summary("A", 1000)};
    EXPECT_EQ(store.list(), expected);
}

TEST_F(EvidenceStoreTest, savingTheSameSummaryTwiceReplacesTheFile)
{
    IncidentSummary incident = summary("A", 1000);
    ASSERT_FALSE(store.save(incident));
    incident.onACPower = false;
    ASSERT_FALSE(store.save(incident));
    EXPECT_EQ(store.list(), std::vector{incident});
    EXPECT_EQ(QDir(path("A")).entryList(QDir::Files | QDir::Hidden), QStringList{"incident.json"});
}

TEST_F(EvidenceStoreTest, saveReportsFailures)
{
    ASSERT_TRUE(test::writeFile(dir.filePath("plain"), "a plain file where a folder should be"));
    EXPECT_TRUE(EvidenceStore(dir.filePath("plain/Evidence")).save(summary("A", 1000)));
    EXPECT_TRUE(store.save(IncidentSummary{"B", "input", QDateTime(), 50, true})); // no date to write
    EXPECT_FALSE(QFileInfo::exists(path("B/incident.json")));
}

TEST_F(EvidenceStoreTest, listSkipsWhatIsNotAReadableSummary)
{
    ASSERT_FALSE(store.save(summary("GOOD", 1000)));
    const std::pair<const char*, QByteArray> broken[] = {
        {"noACPower", R"({"id":"x","trigger":"input","triggeredAt":"2024-03-01T09:05:09Z"})"},
        {"fraction",
         R"({"id":"x","trigger":"input","triggeredAt":"2024-03-01T09:05:09.5Z","onACPower":true})"},
        {"wrongType", R"({"id":"x","trigger":"input","triggeredAt":"2024-03-01T09:05:09Z","onACPower":1})"},
        {"fractionalBattery",
         R"({"id":"x","trigger":"input","triggeredAt":"2024-03-01T09:05:09Z","batteryPercent":5.5,"onACPower":true})"},
        {"batteryAsText",
         R"({"id":"x","trigger":"input","triggeredAt":"2024-03-01T09:05:09Z","batteryPercent":"5","onACPower":true})"},
        {"array", R"([{"id":"x"}])"},
        {"empty", ""},
        {"truncated", R"({"id":"x","trigger":"inp)"},
        {"notUtf8", "{\"id\":\"\xff\xfe\",\"trigger\":\"input\",\"triggeredAt\":\"2024-03-01T09:05:09Z\","
                    "\"onACPower\":true}"},
    };
    for (const auto& [name, content] : broken)
        write(QString(name) + "/incident.json", content);
    QDir().mkpath(path("emptyFolder"));
    write("stray.txt", "not a folder");

    EXPECT_EQ(store.list(), std::vector{summary("GOOD", 1000)});
    EXPECT_TRUE(QFileInfo::exists(path("fraction/incident.json"))); // skipped, not removed
}

TEST_F(EvidenceStoreTest, readsAbsentOrNullBatteryAndIgnoresUnknownKeysInAnyOrder)
{
    write(
        "A/incident.json",
        R"({"onACPower":false,"extra":[1,2],"triggeredAt":"2024-03-01T09:05:09Z","trigger":"wake","id":"A"})");
    write(
        "B/incident.json",
        R"({"id":"B","trigger":"power","triggeredAt":"2024-03-01T09:05:10Z","batteryPercent":null,"onACPower":true})");
    const QDateTime at = QDateTime(QDate(2024, 3, 1), QTime(9, 5, 9), Qt::UTC);
    EXPECT_EQ(store.list(), (std::vector<IncidentSummary>{{"B", "power", at.addSecs(1), std::nullopt, true},
                                                          {"A", "wake", at, std::nullopt, false}}));
}

TEST_F(EvidenceStoreTest, aSummaryBeyondTheCapIsSkipped)
{
    const QByteArray start = R"({"id":"X","trigger":"input","triggeredAt":"2024-03-01T09:05:09Z",)"
                             R"("onACPower":true,"padding":")";
    const auto padded = [&](const QString& id, qint64 size) {
        QByteArray json = start + QByteArray(size - start.size() - 2, 'x') + "\"}";
        return json.replace(R"("id":"X")", ("\"id\":\"" + id + "\"").toUtf8());
    };
    write("FITS/incident.json", padded("FITS", EvidenceStore::summaryMaxBytes - 3));
    write("HUGE/incident.json", padded("HUGE", 10 * 1024 * 1024));
    ASSERT_EQ(read("FITS/incident.json").size(), EvidenceStore::summaryMaxBytes);
    const auto incidents = store.list();
    ASSERT_EQ(incidents.size(), 1u);
    EXPECT_EQ(incidents[0].id, QString("FITS"));
}

TEST_F(EvidenceStoreTest, listSkipsLinksAndFileHazardsWithoutBlocking)
{
    ASSERT_FALSE(store.save(summary("GOOD", 1000)));
    write("elsewhere.json", read("GOOD/incident.json"));
    QDir().mkpath(path("LINK"));
    QDir().mkpath(path("ZERO"));
    QDir().mkpath(path("FIFO"));
    ASSERT_TRUE(test::makeLink(path("elsewhere.json"), path("LINK/incident.json")));
    ASSERT_TRUE(test::makeLink("/dev/zero", path("ZERO/incident.json")));
    ASSERT_TRUE(test::makeFifo(path("FIFO/incident.json")));
    const test::FifoWatchdog watchdog(path("FIFO/incident.json"));

    EXPECT_EQ(store.list(), std::vector{summary("GOOD", 1000)});
    EXPECT_FALSE(watchdog.tripped());
}

TEST_F(EvidenceStoreTest, whatIsWrittenIsTheOwnersAloneAndReplacesALink)
{
    const test::ScopedUmask usual(022);
    const QString elsewhere = dir.filePath("elsewhere.jpg");
    ASSERT_TRUE(test::writeFile(elsewhere, "the owner's"));

    ASSERT_FALSE(store.save(summary("A", 1000)));
    ASSERT_TRUE(test::makeLink(elsewhere, path("A/1000-still.jpg")));
    ASSERT_FALSE(store.stage("A", "1000-still.jpg", "jpeg"));
    ASSERT_FALSE(store.stage("A", "1000-crop.jpg", "crop"));

    for (const char* entry : {"", "A"})
        EXPECT_EQ(test::entryMode(path(entry)), 0700u) << entry;
    for (const char* entry : {"A/incident.json", "A/1000-still.jpg", "A/1000-crop.jpg"}) {
        EXPECT_EQ(test::entryType(path(entry)), "file") << entry;
        EXPECT_EQ(test::entryMode(path(entry)), 0600u) << entry;
    }
    EXPECT_EQ(read("A/1000-still.jpg"), "jpeg");
    EXPECT_EQ(test::readFile(elsewhere), "the owner's");
    EXPECT_EQ(store.stills("A"), QStringList{path("A/1000-still.jpg")});
}

TEST_F(EvidenceStoreTest, stagingTakesOnlyAPlainFileName)
{
    for (const QString& name :
         {QString(), QString("."), QString(".."), QString("../A.jpg"), QString("a/b.jpg")})
        EXPECT_TRUE(store.stage("A", name, "jpeg")) << name.toStdString();
    EXPECT_TRUE(store.stage("..", "x-still.jpg", "jpeg"));
    EXPECT_FALSE(QFileInfo::exists(root()));
}

TEST_F(EvidenceStoreTest, equalTimesKeepTheFolderOrder)
{
    for (const char* id : {"P", "Q", "R", "S"})
        ASSERT_FALSE(store.save(summary(id, 1000)));
    ASSERT_FALSE(store.save(summary("NEWEST", 2000)));
    const QStringList folderOrder = QDir(root()).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);

    QStringList listed;
    for (const IncidentSummary& incident : store.list())
        listed << incident.id;
    QStringList expected = folderOrder;
    expected.removeAll("NEWEST");
    expected.prepend("NEWEST");
    EXPECT_EQ(listed, expected);
}

TEST_F(EvidenceStoreTest, stillsAreTheStillFilesInNameOrder)
{
    ASSERT_FALSE(store.save(summary("A", 1000)));
    for (const char* name : {"1700000000500-still.jpg", "1700000000500-crop.jpg", "1700000000100-still.jpg",
                             "1700000000900-STILL.JPG", "1700000000700-still.jpg.tmp"})
        write(QString("A/") + name, "jpeg");

    EXPECT_EQ(store.stills("A"),
              (QStringList{path("A/1700000000100-still.jpg"), path("A/1700000000500-still.jpg")}));
    EXPECT_TRUE(store.stills("MISSING").isEmpty());
}

TEST_F(EvidenceStoreTest, deleteRemovesTheFolderWithItsPhotosOnceOnly)
{
    ASSERT_FALSE(store.save(summary("A", 1000)));
    write("A/1700000000100-still.jpg", "jpeg");
    write("A/1700000000100-crop.jpg", "jpeg");

    EXPECT_FALSE(store.deleteIncident("A"));
    EXPECT_FALSE(QFileInfo::exists(path("A")));
    EXPECT_TRUE(store.deleteIncident("A"));
}

TEST_F(EvidenceStoreTest, idsNeverReachOutsideTheRoot)
{
    write("keep/photo.jpg", "the owner's");
    write("A/incident.json", R"({"id":"../keep","trigger":"input","triggeredAt":"2024-03-01T09:05:09Z",)"
                             R"("onACPower":true})");
    ASSERT_EQ(store.list().size(), 1u);
    const QString hostile = store.list()[0].id;

    for (const QString& id : {hostile, QString(".."), QString("."), QString(""), QString("/tmp"), root()}) {
        EXPECT_TRUE(store.deleteIncident(id)) << id.toStdString();
        EXPECT_TRUE(store.save(summary(id, 1000))) << id.toStdString();
        EXPECT_TRUE(store.stills(id).isEmpty());
    }
    EXPECT_TRUE(QFileInfo::exists(path("keep/photo.jpg")));
    EXPECT_TRUE(QFileInfo::exists(root()));
}

TEST_F(EvidenceStoreTest, deletingALinkedFolderRemovesOnlyTheLink)
{
    write("elsewhere/photo.jpg", "the owner's");
    QDir().mkpath(root());
    ASSERT_TRUE(QFile::link(path("elsewhere"), path("LINK")));
    EXPECT_FALSE(store.deleteIncident("LINK"));
    EXPECT_FALSE(QFileInfo(path("LINK")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(path("elsewhere/photo.jpg")));
}

TEST_F(EvidenceStoreTest, whatIsNotAFolderAtTheRootsOrAnIncidentsNameIsKeptAsideNotWrittenThrough)
{
    test::LogCapture logs;
    ASSERT_TRUE(QDir().mkpath(dir.filePath("elsewhere")));
    ASSERT_TRUE(test::writeFile(dir.filePath("elsewhere/keep"), "the owner's"));
    ASSERT_TRUE(test::makeLink(dir.filePath("elsewhere"), root()));
    ASSERT_FALSE(store.save(summary("A", 1000)));
    ASSERT_TRUE(test::makeLink(dir.filePath("elsewhere"), path("B")));
    ASSERT_FALSE(store.stage("B", "1000-still.jpg", "jpeg"));
    write("C", "a plain file where the folder should be");
    ASSERT_FALSE(store.save(summary("C", 1000)));

    EXPECT_EQ(test::entriesBelow(dir.filePath("elsewhere")), QStringList{"keep"});
    EXPECT_EQ(test::entryType(root() + ".corrupt"), "link");
    EXPECT_EQ(test::entryType(path("B.corrupt")), "link");
    EXPECT_EQ(read("C.corrupt"), "a plain file where the folder should be");
    for (const char* folder : {"", "A", "B", "C"}) {
        EXPECT_EQ(test::entryType(path(folder)), "folder") << folder;
        EXPECT_EQ(test::entryMode(path(folder)), 0700u) << folder;
    }
    EXPECT_EQ(read("B/1000-still.jpg"), "jpeg");
    EXPECT_EQ(logs.messages().size(), 3);
}

TEST_F(EvidenceStoreTest, aFolderSwappedForALinkWhileItIsDeletedLeavesTheLinksTargetAlone)
{
    // Many photos, so the removal is still under way when the folder is swapped.
    ASSERT_TRUE(test::fillFolder(dir.filePath("elsewhere"), 500));
    ASSERT_TRUE(test::fillFolder(path("A"), 500));
    const test::SwapOnOpen swap(path("A"), dir.filePath("elsewhere"));
    store.deleteIncident("A");
    ASSERT_TRUE(QTest::qWaitFor([&] { return swap.swapped(); }, 10000));
    EXPECT_EQ(test::entriesBelow(dir.filePath("elsewhere")).size(), 500);
}

} // namespace
