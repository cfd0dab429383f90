// A click on the tray icon until the panel has painted, on a real X server, e.g.
//   Xvfb :57 -screen 0 1280x800x24 &
//   DISPLAY=:57 build/tests/benchmarks/TrayClickBenchmark
// The first run builds the panel; later runs reopen it, each refreshing the permissions.
#include "PaintWatch.h"
#include "QtBenchmarkMain.h"
#include "menubar/PanelPopup.h"
#include "menubar/VellomarApp.h"
#include "support/PanelRig.h"

#include <QApplication>
#include <QEvent>
#include <benchmark/benchmark.h>

using namespace vellomar;

namespace {

void clickUntilPainted(benchmark::State& state)
{
    test::PanelRig rig;
    VellomarApp app(MenuBarView::Models{
        rig.machine, rig.permissions, rig.emergencyCode, rig.armShortcut, rig.defaults, {}, {}});
    test::PaintWatch watch;
    bool firstOpening = true;
    for (auto _ : state) {
        watch.painted = false;
        emit app.trayIcon().activated(QSystemTrayIcon::Trigger);
        if (firstOpening) {
            app.menuBarContent().installEventFilter(&watch);
            firstOpening = false;
        }
        while (!watch.painted)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        state.PauseTiming();
        app.panelWindow().close();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(clickUntilPainted)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

} // namespace

int main(int argc, char** argv)
{
    return vellomar::test::runQtBenchmarks<QApplication>(argc, argv);
}
