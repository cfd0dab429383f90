// Opening the incident history window with 100 incidents, each with a real photo, until every
// row is built and the window has painted; and the longest the main thread went without
// turning its event loop meanwhile. Offscreen or on a real X server, e.g.
//   QT_QPA_PLATFORM=offscreen build/tests/benchmarks/HistoryWindowBenchmark
#include "PaintWatch.h"
#include "QtBenchmarkMain.h"
#include "menubar/IncidentHistoryWindow.h"
#include "menubar/IncidentLogView.h"
#include "support/FakeFileViewer.h"
#include "support/ManualClock.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QImage>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

using namespace vellomar;

namespace {

// Makes state.range(0) incidents, one hour apart. Each has a JPEG at quality 70 of the fixture
// photo in its folder.
void openWithIncidents(benchmark::State& state)
{
    QTemporaryDir dir;
    const EvidenceStore store(dir.filePath("Evidence"));
    const QImage photo(QStringLiteral(VELLOMAR_SOURCE_DIR "/tests/fixtures/astronaut.png"));
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    for (int i = 0; i < state.range(0); ++i) {
        const QString id = QStringLiteral("INCIDENT-%1").arg(i, 4, 10, QLatin1Char('0'));
        store.save({id, "input", start.addSecs(i * 3600), 50, false});
        photo.save(*store.incidentFolder(id) + QStringLiteral("/1700000000000-still.jpg"), "JPEG", 70);
    }
    test::ManualClock clock;
    test::FakeFileViewer viewer;
    IncidentLog log(store, FalseAlarmLog(dir.filePath("false-alarms.json")), clock, viewer);

    double longestBlock = 0;
    for (auto _ : state) {
        // Building the window and the ticker is not timed. The timed span runs from show until the
        // view is settled and a paint has been seen.
        state.PauseTiming();
        auto history = std::make_unique<IncidentHistoryWindow>(log);
        QElapsedTimer sinceTick;
        QTimer ticker;
        // A zero-interval timer fires each time the event loop turns. The gap since its last
        // firing is how long the main thread went without turning, and longestBlock keeps the
        // largest gap in ms.
        ticker.setInterval(0);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longestBlock = std::max(longestBlock, sinceTick.nsecsElapsed() / 1e6);
            sinceTick.restart();
        });
        state.ResumeTiming();

        sinceTick.start();
        ticker.start();
        history->show();
        test::PaintWatch watch;
        history->window()->installEventFilter(&watch);
        while (!history->view()->isSettled() || !watch.painted)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);

        state.PauseTiming();
        ticker.stop();
        // Destroying the window, and one turn of the loop after it, stay outside the timed span.
        history.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    // This is the longest block over every iteration of the run, not one iteration's figure.
    state.counters["longestBlock_ms"] = longestBlock;
}
BENCHMARK(openWithIncidents)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(5);

} // namespace

int main(int argc, char** argv)
{
    // QApplication, as the history window is a widget.
    return vellomar::test::runQtBenchmarks<QApplication>(argc, argv);
}
