#include "alarm/FalseAlarmLog.h"
#include "support/FileHazards.h"
#include "support/LogCapture.h"
#include "support/ManualQueue.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

using namespace vellomar;
using platform::LogLevel;
using Stats = FalseAlarmLog::Stats;

namespace {

const QDateTime start = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);

FalseAlarm alarm(int index, const QString& trigger = "input", double seconds = 1.5)
{
    return {trigger, start.addSecs(index), seconds};
}

std::vector<FalseAlarm> alarms(int count)
{
    std::vector<FalseAlarm> list;
    for (int i = 0; i < count; ++i)
        list.push_back(alarm(i));
    return list;
}

class FalseAlarmLogTest : public ::testing::Test {
protected:
    QString file() const { return dir.filePath("data/Vellomar/false-alarms.json"); }

    void write(const QByteArray& content) const
    {
        QDir().mkpath(QFileInfo(file()).absolutePath());
        QFile out(file());
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(content);
    }

    QByteArray read(const QString& path) const
    {
        QFile in(path);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }

    test::LogCapture logs;
    QTemporaryDir dir;
    FalseAlarmLog log{file()};
};

TEST_F(FalseAlarmLogTest, defaultFileIsInTheDataFolderAndNothingIsCreated)
{
    qputenv("XDG_DATA_HOME", dir.path().toLocal8Bit());
    EXPECT_EQ(FalseAlarmLog().url(), dir.filePath("Vellomar/false-alarms.json"));
    EXPECT_FALSE(QFileInfo::exists(file()));
}

TEST_F(FalseAlarmLogTest, firstRecordCreatesTheFolderAndACompactArray)
{
    log.record({"wake", start, 2.25});
    EXPECT_EQ(read(file()),
              QByteArray(R"([{"trigger":"wake","at":"2023-11-14T22:13:20Z","secondsIntoGrace":2.25}])"));
    log.record({"power", start.addSecs(60), 3});
    EXPECT_EQ(log.readAlarms(),
              (std::vector<FalseAlarm>{{"wake", start, 2.25}, {"power", start.addSecs(60), 3}}));
    EXPECT_TRUE(logs.messages("false-alarms").isEmpty());
}

TEST_F(FalseAlarmLogTest, recordKeepsTheNewestThousand)
{
    for (const int held : {999, 1000, 1500}) {
        write(*FalseAlarm::encodeList(alarms(held)));
        log.record(alarm(5000));
        const auto stored = log.readAlarms();
        ASSERT_TRUE(stored);
        ASSERT_EQ(stored->size(), 1000u) << held;
        EXPECT_EQ(stored->front(), alarm(held - 999)) << held;
        EXPECT_EQ(stored->back(), alarm(5000)) << held;
    }
}

TEST_F(FalseAlarmLogTest, decodingIsStrictPerElementAndLenientAboutKeys)
{
    const auto decoded = FalseAlarm::decodeList(
        R"([{"secondsIntoGrace":2,"extra":null,"at":"2023-11-14T22:13:20Z","trigger":"future-kind"}])");
    EXPECT_EQ(decoded, (std::vector<FalseAlarm>{{"future-kind", start, 2}}));

    const QByteArray good = R"({"trigger":"input","at":"2023-11-14T22:13:20Z","secondsIntoGrace":1})";
    const QByteArray refused[] = {
        R"({"trigger":"input","at":"2023-11-14T22:13:20.250Z","secondsIntoGrace":1})",
        R"({"trigger":"input","secondsIntoGrace":1})",
        R"({"trigger":"input","at":"2023-11-14T22:13:20Z","secondsIntoGrace":"1"})",
        R"({"trigger":7,"at":"2023-11-14T22:13:20Z","secondsIntoGrace":1})",
        "null",
    };
    for (const QByteArray& bad : refused)
        EXPECT_FALSE(FalseAlarm::decodeList("[" + good + "," + bad + "]")) << bad.toStdString();
    EXPECT_FALSE(FalseAlarm::decodeList(good));
}

TEST_F(FalseAlarmLogTest, aFileThatDoesNotDecodeIsMovedAsideAndTheListStartsAfresh)
{
    const QByteArray unreadable[] = {
        "",
        R"([{"trigger":"input","at":"2023-11-14T22:13:20Z","secondsInto)",
        "[{\"trigger\":\"\xc3\x28\",\"at\":\"2023-11-14T22:13:20Z\",\"secondsIntoGrace\":1}]",
        "[" + QByteArray(10 * 1024 * 1024, ' ') + "{}]",
    };
    for (const QByteArray& content : unreadable) {
        write(content);
        log.record(alarm(1));
        EXPECT_EQ(log.readAlarms(), std::vector{alarm(1)});
        EXPECT_EQ(read(file() + ".corrupt"), content);
    }
    EXPECT_EQ(logs.messages("false-alarms", LogLevel::error).size(), qsizetype(std::size(unreadable)));
}

TEST_F(FalseAlarmLogTest, aLinkOrASpecialFileIsMovedAsideAndNeverWrittenThrough)
{
    const QString elsewhere = dir.filePath("elsewhere.json");
    const QByteArray elsewhereContent = *FalseAlarm::encodeList(alarms(3));
    QDir().mkpath(QFileInfo(file()).absolutePath());
    const std::pair<const char*, std::function<bool()>> oddities[] = {
        {"link to a file", [&] { return test::makeLink(elsewhere, file()); }},
        {"link to /dev/zero", [&] { return test::makeLink("/dev/zero", file()); }},
        {"FIFO", [&] { return test::makeFifo(file()); }},
    };
    for (const auto& [oddity, make] : oddities) {
        QFile::remove(file());
        ASSERT_TRUE(test::writeFile(elsewhere, elsewhereContent));
        ASSERT_TRUE(make()) << oddity;
        const QString type = test::entryType(file());
        const test::FifoWatchdog watchdog(file());

        log.record(alarm(7));

        EXPECT_FALSE(watchdog.tripped()) << oddity;
        EXPECT_EQ(test::entryType(file()), "file") << oddity;
        EXPECT_EQ(log.readAlarms(), std::vector{alarm(7)}) << oddity;
        EXPECT_EQ(test::entryType(file() + ".corrupt"), type) << oddity;
        EXPECT_EQ(test::readFile(elsewhere), elsewhereContent) << oddity;
    }
}

TEST_F(FalseAlarmLogTest, theFileAndTheFoldersItNeedsAreTheOwnersAlone)
{
    const test::ScopedUmask usual(022);
    log.record(alarm(1));
    EXPECT_EQ(test::entryMode(file()), 0600u);
    EXPECT_EQ(test::entryMode(dir.filePath("data/Vellomar")), 0700u);
    EXPECT_EQ(test::entryMode(dir.filePath("data")), 0700u);
}

TEST_F(FalseAlarmLogTest, withAWriterQueueRecordsAndClearsRunThereInOrder)
{
    const auto writer = std::make_shared<test::ManualQueue>();
    const FalseAlarmLog queued(file(), writer);
    queued.record(alarm(1));
    EXPECT_FALSE(QFileInfo::exists(file()));
    writer->runAll();
    EXPECT_EQ(queued.readAlarms(), std::vector{alarm(1)});

    queued.record(alarm(2));
    const QFuture<void> cleared = queued.clear();
    queued.record(alarm(3));
    EXPECT_FALSE(cleared.isFinished());
    writer->runAll();
    EXPECT_TRUE(cleared.isFinished());
    EXPECT_EQ(queued.readAlarms(), std::vector{alarm(3)});
}

TEST_F(FalseAlarmLogTest, saveFailuresAreLoggedAndLeaveTheFileAlone)
{
    log.record(alarm(1));
    log.record({"input", QDateTime(), 1}); // no date to write
    log.record({"input", start, std::numeric_limits<double>::quiet_NaN()});
    EXPECT_EQ(log.readAlarms(), std::vector{alarm(1)});

    FalseAlarmLog blocked(dir.filePath("data/Vellomar/false-alarms.json/inside.json"));
    blocked.record(alarm(2));

    const QStringList errors = logs.messages("false-alarms", LogLevel::error);
    ASSERT_EQ(errors.size(), 3);
    for (const QString& line : errors)
        EXPECT_TRUE(line.startsWith("could not save false alarm: ")) << line.toStdString();
}

TEST_F(FalseAlarmLogTest, clearDeletesTheFileAndIgnoresAMissingOne)
{
    log.record(alarm(1));
    log.clear();
    EXPECT_FALSE(QFileInfo::exists(file()));
    log.clear();
    EXPECT_TRUE(logs.records().empty());
    log.record(alarm(2));
    EXPECT_EQ(log.readAlarms(), std::vector{alarm(2)});
}

TEST(FalseAlarmStatsTest, countsFromTheCutoffOnAndGroupsByTrigger)
{
    std::vector<FalseAlarm> list{alarm(-1, "power")}; // a second before the cutoff
    for (const char* trigger : {"wake", "input", "power", "wake", "input", "wake", "input"})
        list.push_back(alarm(0, trigger));
    const Stats stats = FalseAlarmLog::stats(list, start);
    EXPECT_EQ(stats.count, 7);
    EXPECT_EQ(stats.byTrigger, (std::vector<Stats::TriggerCount>{{"input", 3}, {"wake", 3}, {"power", 1}}));

    EXPECT_EQ(FalseAlarmLog::stats(list, start.addSecs(1)), Stats{});
    EXPECT_EQ(FalseAlarmLog::stats({}, start), Stats{});
}

TEST(FalseAlarmStatsTest, percentilesByNearestRank)
{
    struct Case {
        std::vector<double> seconds;
        double median;
        double p90;
    };
    const Case cases[] = {
        {{4, 2, 1, 3}, 2, 4},
        {{10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, 5, 9},
        {{3.2}, 3.2, 3.2},
    };
    for (const Case& c : cases) {
        std::vector<FalseAlarm> list;
        for (double seconds : c.seconds)
            list.push_back(alarm(0, "input", seconds));
        const Stats stats = FalseAlarmLog::stats(list, start);
        EXPECT_EQ(stats.medianSeconds, c.median);
        EXPECT_EQ(stats.p90Seconds, c.p90);
    }
}

TEST(FormatSecondsTest, oneFractionDigitAndTheNarrowUnitOfTheLocale)
{
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(formatSeconds(2.34), QString("2.3s"));
    EXPECT_EQ(formatSeconds(4), QString("4.0s"));
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_TRUE(formatSeconds(2.34).startsWith("2,3")) << formatSeconds(2.34).toStdString();
    QLocale::setDefault(saved);
}

} // namespace
