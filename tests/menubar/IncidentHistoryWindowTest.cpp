// test-main: gui
#include "menubar/IncidentHistoryWindow.h"
#include "menubar/FalseAlarmSummary.h"
#include "menubar/IncidentLogView.h"
#include "menubar/IncidentRow.h"
#include "menubar/ThumbnailCache.h"

#include "alarm/TriggerKind.h"

#include "support/FakeFileViewer.h"
#include "support/FileHazards.h"
#include "support/ManualClock.h"

#include <QDir>
#include <QLabel>
#include <QLocale>
#include <QMainWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace vellomar {
namespace {

QString fixture(const char* name)
{
    // Joins the fixtures folder from VELLOMAR_TEST_FIXTURES with the file name, e.g.
    // "<fixtures>/astronaut.png".
    return qEnvironmentVariable("VELLOMAR_TEST_FIXTURES") + u'/' + QLatin1String(name);
}

QStringList labelTexts(const QWidget& widget)
{
    // findChildren searches the whole tree and checks no visibility, so hidden labels are counted
    // too.
    QStringList texts;
    for (const QLabel* label : widget.findChildren<QLabel*>())
        texts << label->text();
    return texts;
}

// The row's thumbnail as it paints now.
QImage thumbnailOf(IncidentRow& row)
{
    // Picks the widget at the centre of the thumbnail column, which assumes the thumbnail sits at
    // the row's left edge. Grabbing it paints it, and a paint is what starts the thumbnail's load;
    // a null image means no widget was there.
    QWidget* thumbnail = row.childAt(IncidentRow::thumbnailSize.width() / 2, row.height() / 2);
    return thumbnail ? thumbnail->grab().toImage() : QImage();
}

// A photo rather than the plain placeholder: its pixels vary.
bool showsPhoto(const QImage& thumbnail)
{
    // Twelve samples along y = 24, at x = 8, 12, … 52. A plain placeholder gives only a few
    // colours, so more than three distinct ones counts as a photo.
    QSet<QRgb> colours;
    for (int x = 8; x < 56; x += 4)
        colours.insert(thumbnail.pixel(x, 24));
    return colours.size() > 3;
}

// Members are built in declaration order: the log needs the store, the false-alarm log, the clock
// and the file viewer, and the history window needs the log. Destruction runs in reverse, so the
// window goes before the log it shows.
struct HistoryFixture : ::testing::Test {
    QTemporaryDir folder;
    test::ManualClock clock;
    test::FakeFileViewer fileViewer;
    EvidenceStore store{folder.filePath(QStringLiteral("Evidence"))};
    FalseAlarmLog falseAlarms{folder.filePath(QStringLiteral("false-alarms.json"))};
    IncidentLog log{store, falseAlarms, clock, fileViewer};
    IncidentHistoryWindow history{log};

    void SetUp() override
    {
        // A fixed locale and clock make the shown texts and the incidents' ages the same on every
        // run.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        clock.setNow(QDateTime(QDate(2026, 12, 16), QTime(14, 0), QTimeZone::utc()));
    }

    // An incident `minutesAgo` old with `stills` copies of the photo.
    QString addIncident(int minutesAgo, int stills, const char* photo = "astronaut.png")
    {
        // Zero-padded to four digits: 5 minutes ago gives "0000-0005".
        const QString id = QStringLiteral("0000-%1").arg(minutesAgo, 4, 10, QLatin1Char('0'));
        // Battery 87 only when minutesAgo is even, and on mains power only when it is a multiple
        // of 3. So 5 gives no battery and not plugged in, 2 gives 87% on battery, and 6 gives 87%
        // plugged in.
        const IncidentSummary summary{id, QStringLiteral("input"), clock.now().addSecs(-60 * minutesAgo),
                                      minutesAgo % 2 ? std::optional<int>() : std::optional<int>(87),
                                      minutesAgo % 3 == 0};
        // nullopt means the save succeeded.
        EXPECT_EQ(store.save(summary), std::nullopt);
        const QImage image(fixture(photo));
        // Stills are named 1000-still.jpg, 1001-still.jpg and so on, in the incident's folder,
        // saved as JPEG at quality 70.
        for (int i = 0; i < stills; ++i)
            image.save(*store.incidentFolder(id) + QStringLiteral("/%1-still.jpg").arg(1000 + i), "JPEG", 70);
        return id;
    }

    void writeFalseAlarms(int count, double seconds)
    {
        std::vector<FalseAlarm> alarms;
        for (int i = 0; i < count; ++i)
            alarms.push_back({i % 4 ? QStringLiteral("input") : QStringLiteral("wake"),
                              clock.now().addSecs(-60 * (count - i)), seconds});
        // The file is written directly at the log's path, not through the log, so the log only
        // learns of it when it next reads.
        QFile file(falseAlarms.url());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(*FalseAlarm::encodeList(alarms));
    }

    IncidentLogView& shownView()
    {
        history.show();
        IncidentLogView* view = history.view();
        EXPECT_NE(view, nullptr);
        // Waits until every row is built. On a timeout the failure is recorded and the view is
        // still returned.
        EXPECT_TRUE(QTest::qWaitFor([view] { return view->isSettled(); }));
        return *view;
    }

    // Shows the window (which reloads it) and answers its rows once they are all built and each
    // of `stills` has loaded or failed to.
    QList<IncidentRow*> showAndLoad(const QStringList& stills)
    {
        history.show();
        IncidentLogView& view = *history.view();
        // Nothing has painted since the reload, so no load of it has started yet.
        QSignalSpy ready(view.findChild<ThumbnailCache*>(), &ThumbnailCache::thumbnailReady);
        EXPECT_TRUE(QTest::qWaitFor([&view] { return view.isSettled(); }));
        const QList<IncidentRow*> rows = view.findChildren<IncidentRow*>();
        // Grabbing each row's thumbnail paints it, which starts that still's load.
        for (IncidentRow* row : rows)
            thumbnailOf(*row);
        // A still counts as done once any recorded thumbnailReady carries its path. The FIFO test
        // waits on a path that never decodes, so the signal fires for failed loads as well.
        const auto loaded = [&ready](const QString& still) {
            return std::any_of(ready.begin(), ready.end(), [&still](const QList<QVariant>& signal) {
                return signal.at(0).toString() == still;
            });
        };
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return std::all_of(stills.begin(), stills.end(), loaded); }, 30000));
        return rows;
    }

    // Waits for the thumbnails, then keeps the picture beside the test binaries.
    QImage render(const QString& name, qreal ratio)
    {
        QMainWindow& window = *history.window();
        // A fixed 200 ms lets pending thumbnail loads land before the picture is taken.
        QTest::qWait(200);
        QImage image(window.size() * ratio, QImage::Format_ARGB32);
        image.setDevicePixelRatio(ratio);
        window.render(&image);
        const QString artifacts = QDir::current().filePath(QStringLiteral("test-artifacts"));
        QDir().mkpath(artifacts);
        image.save(artifacts + QStringLiteral("/history-%1@%2x.png").arg(name).arg(ratio));
        return image;
    }
};

TEST(FalseAlarmSummaryText, PerTriggerLineAndTheCloseToLimitWarning)
{
    FalseAlarmLog::Stats stats{3, {{QStringLiteral("input"), 2}, {QStringLiteral("wake"), 1}}, 3.5, 3.0};
    // Trigger titles are paired with their counts, in the order given, and joined by a middle dot.
    EXPECT_EQ(FalseAlarmSummary::perTriggerLine(stats),
              triggerKindTitle(QStringLiteral("input")) + QStringLiteral(" 2 \u00B7 ") +
                  triggerKindTitle(QStringLiteral("wake")) + QStringLiteral(" 1"));
    // The warning follows the 90% value only. 3.0 is not over the line, 3.05 is, and no value at
    // all never warns; the other value of 3.5 does not raise it.
    EXPECT_FALSE(FalseAlarmSummary::showsCloseToLimitWarning(stats)) << "exactly 3.0 s is not close";
    stats.p90Seconds = 3.05;
    EXPECT_TRUE(FalseAlarmSummary::showsCloseToLimitWarning(stats));
    stats.p90Seconds.reset();
    EXPECT_FALSE(FalseAlarmSummary::showsCloseToLimitWarning(stats));
}

TEST(IncidentRowText, FactsByBatteryAndPower)
{
    // Facts come in a fixed order: photo count (not pluralised, so "1 photos"), battery only when
    // known, then the power source.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    struct Case {
        std::optional<int> battery;
        bool onAC;
        qsizetype photos;
        QStringList facts;
    };
    const Case cases[] = {
        {87, false, 3, {"3 photos", "Battery 87%", "On battery"}},
        {std::nullopt, true, 0, {"0 photos", "Plugged in"}},
        {100, true, 1, {"1 photos", "Battery 100%", "Plugged in"}},
    };
    for (const Case& c : cases) {
        const IncidentSummary summary{QStringLiteral("A"), QStringLiteral("power"), QDateTime(), c.battery,
                                      c.onAC};
        EXPECT_EQ(IncidentRow::facts(summary, c.photos), c.facts);
    }
}

TEST(ThumbnailCacheDecode, FillsTheRoundedFrame)
{
    // Decodes to 128×96 with 16 as the rounding argument.
    const QImage thumbnail = ThumbnailCache::decode(fixture("astronaut.png"), QSize(128, 96), 16);
    EXPECT_EQ(thumbnail.size(), QSize(128, 96));
    // Transparent corners and opaque edge midpoints show the photo fills the whole frame, cut only
    // at the corners.
    EXPECT_EQ(qAlpha(thumbnail.pixel(0, 0)), 0) << "the corners are cut round";
    EXPECT_EQ(qAlpha(thumbnail.pixel(127, 95)), 0);
    EXPECT_EQ(qAlpha(thumbnail.pixel(64, 48)), 255);
    EXPECT_EQ(qAlpha(thumbnail.pixel(0, 48)), 255) << "only the corners";
}

// Only a regular file of a sensible size is read, never through a link and never waiting for a
// FIFO's writer.
TEST(ThumbnailCacheDecode, RefusesWhatIsNoPictureOrNoPlainFile)
{
    QTemporaryDir folder;
    const QString still = folder.filePath(QStringLiteral("1000-still.jpg"));
    // Each entry makes something at the same still path; "missing" makes nothing at all. The last
    // entry copies a real photo and extends the file one byte past maxStillBytes.
    const std::pair<const char*, std::function<bool()>> refused[] = {
        {"missing", [] { return true; }},
        {"not a picture", [&] { return test::writeFile(still, "not a jpeg"); }},
        {"FIFO", [&] { return test::makeFifo(still); }},
        {"link to a photo", [&] { return test::makeLink(fixture("astronaut.png"), still); }},
        {"link to /dev/zero", [&] { return test::makeLink(QStringLiteral("/dev/zero"), still); }},
        {"folder", [&] { return QDir().mkdir(still); }},
        // A photo with a long tail, which a decoder would ignore.
        {"too large",
         [&] {
             return QFile::copy(fixture("astronaut.png"), still) &&
                    QFile::resize(still, ThumbnailCache::maxStillBytes + 1);
         }},
    };
    for (const auto& [what, make] : refused) {
        // Clears what the previous case left: remove handles a file, link or FIFO, and rmdir the
        // folder. Each is a no-op when nothing is there.
        QFile::remove(still);
        QDir().rmdir(still);
        ASSERT_TRUE(make()) << what;
        // Watches the path so that a decode left waiting on a FIFO shows up as tripped.
        const test::FifoWatchdog watchdog(still);
        EXPECT_TRUE(ThumbnailCache::decode(still, QSize(128, 96), 16).isNull()) << what;
        EXPECT_FALSE(watchdog.tripped()) << what << ": blocked";
    }
}

TEST_F(HistoryFixture, EmptyHistoryShowsTheEmptyStateUnderTheSummary)
{
    // With no incidents and no false alarms, the empty state shows under the summary, the
    // grace-period text gives 4 seconds, and there is nothing to reset.
    IncidentLogView& view = shownView();
    const QStringList texts = labelTexts(view);
    EXPECT_TRUE(texts.contains(QStringLiteral("No incidents yet")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Incidents appear here with their photos.")));
    EXPECT_TRUE(texts.contains(
        QStringLiteral("None yet. Each time you disarm during the %1 grace period, it's counted here.")
            .arg(formatSeconds(4))));
    EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("reset")), nullptr) << "nothing to reset";
    EXPECT_EQ(history.window()->windowTitle(), QStringLiteral("Incident History"));
    render(QStringLiteral("empty"), 1);
    render(QStringLiteral("empty"), 2);
}

TEST_F(HistoryFixture, OneIncidentWithOneFalseAlarm)
{
    // An incident 5 minutes ago with two stills (no battery reading, since 5 is odd) and a single
    // false alarm of 3.5 s. With one alarm, the median and the 90% value are both 3.5, and the
    // limit warning shows.
    addIncident(5, 2);
    writeFalseAlarms(1, 3.5);
    IncidentLogView& view = shownView();
    const QStringList texts = labelTexts(view);
    EXPECT_TRUE(texts.contains(QStringLiteral("1")));
    EXPECT_EQ(texts.count(formatSeconds(3.5)), 2) << "the median and the 90% value";
    EXPECT_TRUE(
        texts.contains(QStringLiteral("You're often close to the limit. Consider a longer grace period.")));
    EXPECT_TRUE(texts.contains(QStringLiteral("2 photos")));
    EXPECT_EQ(view.findChildren<IncidentRow*>().size(), 1);
    const QImage image = render(QStringLiteral("one"), 2);
    // The thumbnail is the photo, not the plain placeholder: its pixels vary.
    const IncidentRow* row = view.findChildren<IncidentRow*>().first();
    // The row's corner, mapped into the window, plus the strip showsPhoto samples. Coordinates are
    // doubled because the image was rendered at 2x.
    const QPoint corner = row->mapTo(history.window(), QPoint(0, 4));
    QSet<QRgb> colours;
    for (int x = 8; x < 56; x += 4)
        colours.insert(image.pixel((corner + QPoint(x, 24)) * 2));
    EXPECT_GT(colours.size(), 3);
}

TEST_F(HistoryFixture, ThirtyIncidentsAndAThousandFalseAlarms)
{
    // Ages 1 to 30 minutes, with 0, 1 or 2 stills in turn; odd-numbered ones use the second photo.
    // A thousand alarms at 1.2 s stay clear of the warning.
    for (int i = 0; i < 30; ++i)
        addIncident(i + 1, i % 3, i % 2 ? "coffee.png" : "astronaut.png");
    writeFalseAlarms(1000, 1.2);
    IncidentLogView& view = shownView();
    EXPECT_EQ(view.findChildren<IncidentRow*>().size(), 30);
    EXPECT_FALSE(labelTexts(view).contains(
        QStringLiteral("You're often close to the limit. Consider a longer grace period.")));
    render(QStringLiteral("thirty"), 1);
    render(QStringLiteral("thirty"), 2);
}

TEST_F(HistoryFixture, TheSameWindowComesBackWithFreshContent)
{
    // The window is moved, then closed, and an incident is added while it is closed. Showing it
    // again must reuse the same window at the same spot and list the new incident.
    shownView();
    QMainWindow* first = history.window();
    first->move(first->pos() + QPoint(40, 30));
    const QPoint leftAt = first->pos();
    first->close();
    addIncident(1, 1);

    IncidentLogView& view = shownView();
    EXPECT_EQ(history.window(), first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->pos(), leftAt) << "not centred again";
    EXPECT_EQ(view.findChildren<IncidentRow*>().size(), 1);
}

TEST_F(HistoryFixture, EachShowReadsTheHistoryOnce)
{
    // entriesChanged counts reloads: each show reads the history exactly once, whether the window
    // was open or closed.
    QSignalSpy reloads(&log, &IncidentLog::entriesChanged);
    shownView();
    EXPECT_EQ(reloads.size(), 1) << "first show";
    reloads.clear();
    shownView();
    EXPECT_EQ(reloads.size(), 1) << "shown again while open";
    reloads.clear();
    history.window()->close();
    shownView();
    EXPECT_EQ(reloads.size(), 1) << "shown again after closing";
}

TEST_F(HistoryFixture, AReloadWhileRowsAreStillComingStartsOver)
{
    QStringList ids;
    // Sixty incidents, so the rows are built over several event-loop turns and the reload below
    // lands mid-build.
    for (int i = 0; i < 60; ++i)
        ids << addIncident(i + 1, 0);
    history.show();
    IncidentLogView& view = *history.view();
    ASSERT_FALSE(view.isSettled()) << "rows come over several turns";
    // mid(1) keeps only ids[0], the incident from one minute ago.
    for (const QString& id : ids.mid(1))
        store.deleteIncident(id);
    log.reload();
    ASSERT_TRUE(QTest::qWaitFor([&view] { return view.isSettled(); }));
    // Only the row of the surviving incident remains, so the rows from the interrupted build are
    // dropped.
    EXPECT_EQ(view.findChildren<IncidentRow*>().size(), 1);
}

TEST_F(HistoryFixture, RowButtonsRevealTheFolderAndDeleteOnlyThatIncident)
{
    // The incident 2 minutes ago is the newer one; the first row found is taken to be it.
    const QString kept = addIncident(10, 1);
    const QString deleted = addIncident(2, 1);
    IncidentLogView& view = shownView();
    ASSERT_EQ(view.findChildren<IncidentRow*>().size(), 2);
    IncidentRow* newest = view.findChildren<IncidentRow*>().first();

    // The push button reveals the incident's folder, and the tool button below deletes it.
    newest->findChild<QPushButton*>()->click();
    ASSERT_EQ(fileViewer.revealed.size(), 1);
    EXPECT_EQ(fileViewer.revealed.first(), QList<QUrl>{QUrl::fromLocalFile(*store.incidentFolder(deleted))});

    newest->findChild<QToolButton*>()->click();
    // The folder is removed at once, but the row goes only after the list refreshes, hence the
    // wait that follows.
    EXPECT_FALSE(QDir(*store.incidentFolder(deleted)).exists());
    EXPECT_TRUE(QDir(*store.incidentFolder(kept)).exists());
    ASSERT_TRUE(QTest::qWaitFor(
        [&view] { return view.isSettled() && view.findChildren<IncidentRow*>().size() == 1; }));
}

TEST_F(HistoryFixture, ResetEmptiesTheFalseAlarmsAndHidesItself)
{
    writeFalseAlarms(3, 1.0);
    IncidentLogView& view = shownView();
    QLabel* reset = view.findChild<QLabel*>(QStringLiteral("reset"));
    ASSERT_NE(reset, nullptr);
    // Emitting linkActivated stands for a click on the label's link. The file is deleted
    // immediately, while the label disappears only after the refresh.
    emit reset->linkActivated(QStringLiteral("reset"));
    EXPECT_FALSE(QFile::exists(falseAlarms.url()));
    ASSERT_TRUE(
        QTest::qWaitFor([&view] { return view.findChild<QLabel*>(QStringLiteral("reset")) == nullptr; }));
    EXPECT_EQ(log.falseAlarmStats()->count, 0);
}

// A FIFO among the photos, which no writer will ever open, holds up neither the other incidents'
// photos nor the window's end.
TEST_F(HistoryFixture, AFifoAmongThePhotosShowsThePlaceholderAndBlocksNothing)
{
    // The older incident gets a real still, and the newer one a FIFO under a still's name. The
    // newer incident is rows[0], so it shows the placeholder.
    const QString photo = *store.incidentFolder(addIncident(10, 1)) + QStringLiteral("/1000-still.jpg");
    const QString fifo = *store.incidentFolder(addIncident(2, 0)) + QStringLiteral("/1000-still.jpg");
    ASSERT_TRUE(test::makeFifo(fifo));
    const test::FifoWatchdog watchdog(fifo);

    const QList<IncidentRow*> rows = showAndLoad({fifo, photo});
    ASSERT_EQ(rows.size(), 2);
    EXPECT_FALSE(showsPhoto(thumbnailOf(*rows[0])));
    EXPECT_TRUE(showsPhoto(thumbnailOf(*rows[1])));
    EXPECT_FALSE(watchdog.tripped()) << "the thumbnails waited for a writer of the FIFO";
}

// Each listing shows the stills as they are on disk now: one that did not load is tried again,
// one that changed is loaded again.
TEST_F(HistoryFixture, EachShowLoadsTheStillAsItIsNow)
{
    // Junk bytes first, so this show fails to decode. The following shows must retry the same path
    // and pick up each new picture, not keep an earlier result.
    const QString still = *store.incidentFolder(addIncident(2, 1)) + QStringLiteral("/1000-still.jpg");
    ASSERT_TRUE(test::writeFile(still, "half a jpeg"));
    ASSERT_FALSE(showsPhoto(thumbnailOf(*showAndLoad({still}).first())));

    ASSERT_TRUE(QImage(fixture("astronaut.png")).save(still, "JPEG", 70));
    const QImage astronaut = thumbnailOf(*showAndLoad({still}).first());
    EXPECT_TRUE(showsPhoto(astronaut)) << "a failure is not kept";

    ASSERT_TRUE(QImage(fixture("coffee.png")).save(still, "JPEG", 70));
    const QImage coffee = thumbnailOf(*showAndLoad({still}).first());
    EXPECT_TRUE(showsPhoto(coffee));
    EXPECT_NE(coffee, astronaut) << "the picture of the file as it was";

    // The only incident is deleted, so the next listing has no rows and the cache must drop what
    // it held for it.
    store.deleteIncident(store.list().front().id);
    showAndLoad({});
    EXPECT_EQ(history.view()->findChild<ThumbnailCache*>()->heldCount(), 0)
        << "kept for a row no longer shown";
}

} // namespace
} // namespace vellomar
