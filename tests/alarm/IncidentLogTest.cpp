/*
 * Exercises IncidentLog over a real EvidenceStore and FalseAlarmLog in a temporary directory, with
 * a manual clock and a fake file viewer. Tests save incidents and write stills straight into the
 * store's folders, then call reload() and check the entries, the false-alarm statistics and the
 * two change signals. The log shows nothing until reload(), so every test calls it before looking.
 */
#include "alarm/IncidentLog.h"
#include "support/FakeFileViewer.h"
#include "support/ManualClock.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vellomar;

namespace {

class IncidentLogTest : public ::testing::Test {
protected:
    IncidentLogTest() { clock.setNow(now); }

    // Saves an incident dated secondsAgo before the fixed now; the test expects save to return an
    // empty result when it succeeds.
    IncidentSummary save(const QString& id, qint64 secondsAgo)
    {
        const IncidentSummary summary{id, "power", now.addSecs(-secondsAgo), std::nullopt, false};
        EXPECT_FALSE(store.save(summary));
        return summary;
    }

    void writeStill(const QString& id, const QString& name)
    {
        // The file is left empty; these tests depend only on its name.
        QFile file(QDir(store.incidentFolder(id).value()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    // Members are built in declaration order. The dir must exist before store and falseAlarms take
    // paths inside it, both must exist before log, and the spies must come after log to connect to
    // it.
    QTemporaryDir dir;
    test::ManualClock clock;
    test::FakeFileViewer fileViewer;
    EvidenceStore store{dir.filePath("Evidence")};
    FalseAlarmLog falseAlarms{dir.filePath("false-alarms.json")};
    IncidentLog log{store, falseAlarms, clock, fileViewer};
    QSignalSpy entriesChanged{&log, &IncidentLog::entriesChanged};
    QSignalSpy statsChanged{&log, &IncidentLog::falseAlarmStatsChanged};
};

TEST_F(IncidentLogTest, loadsNothingUntilTheFirstReloadWhichAlwaysPublishesStatistics)
{
    EXPECT_FALSE(log.falseAlarmStats());
    log.reload();
    EXPECT_TRUE(log.entries().empty());
    EXPECT_EQ(log.falseAlarmStats(), FalseAlarmLog::Stats{});
    EXPECT_EQ(entriesChanged.count(), 1);
    EXPECT_EQ(statsChanged.count(), 1);

    // A second reload emits entriesChanged again but not falseAlarmStatsChanged, because the
    // statistics did not change.
    log.reload();
    EXPECT_EQ(entriesChanged.count(), 2);
    EXPECT_EQ(statsChanged.count(), 1);
}

TEST_F(IncidentLogTest, entriesAreTheIncidentsNewestFirstWithTheirStills)
{
    const IncidentSummary older = save("OLDER", 600);
    const IncidentSummary newer = save("NEWER", 60);
    // The prefix is the incident time in milliseconds: (1'700'000'000 − 600) × 1000 =
    // 1699999400000.
    writeStill("OLDER", "1699999400000-still.jpg");
    writeStill("OLDER", "1699999400000-crop.jpg");
    log.reload();

    const QString olderFolder = store.incidentFolder("OLDER").value();
    // Only the -still file is listed for OLDER; the -crop file is not.
    const std::vector<IncidentLog::Entry> expected{{newer, {}},
                                                   {older, {olderFolder + "/1699999400000-still.jpg"}}};
    EXPECT_EQ(log.entries(), expected);

    ASSERT_FALSE(log.store().deleteIncident("NEWER"));
    log.reload();
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].id(), QString("OLDER"));
}

TEST_F(IncidentLogTest, statisticsCoverTheLastSevenDaysAndChangeWithTheFile)
{
    // A record exactly 604800 seconds (seven days) old is counted and one a second older is not,
    // so count is 1 and the median is 2.
    falseAlarms.record({"input", now.addSecs(-604800), 2});
    falseAlarms.record({"wake", now.addSecs(-604801), 9});
    log.reload();
    ASSERT_TRUE(log.falseAlarmStats());
    EXPECT_EQ(log.falseAlarmStats()->count, 1);
    EXPECT_EQ(log.falseAlarmStats()->medianSeconds, 2);

    log.falseAlarms().clear();
    log.reload();
    EXPECT_EQ(log.falseAlarmStats(), FalseAlarmLog::Stats{});
    EXPECT_EQ(statsChanged.count(), 2);

    QFile damaged(falseAlarms.url());
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("[{\"trigger\":");
    damaged.close();
    // A truncated file yields the same empty statistics as the cleared one, so no further change
    // signal is emitted.
    log.reload();
    EXPECT_EQ(log.falseAlarmStats(), FalseAlarmLog::Stats{});
    EXPECT_EQ(statsChanged.count(), 2);
}

TEST_F(IncidentLogTest, revealSelectsTheIncidentFolderNotAPhoto)
{
    save("A", 60);
    writeStill("A", "1699999940000-still.jpg");
    log.reload();
    // The entry has a still, yet the viewer is asked to reveal the incident folder.
    log.reveal(log.entries().at(0));
    ASSERT_EQ(fileViewer.revealed.size(), 1);
    EXPECT_EQ(fileViewer.revealed[0], QList<QUrl>{QUrl::fromLocalFile(store.incidentFolder("A").value())});
}

} // namespace
