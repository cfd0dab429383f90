// Show of the lock screen until every window is mapped and exposed. Run it on the display to
// measure, e.g. a two-screen Xvfb:
//   Xvfb :57 +xinerama -screen 0 1440x900x24 -screen 1 1920x1080x24 &
//   DISPLAY=:57 build/tests/benchmarks/KioskShowBenchmark
#include "QtBenchmarkMain.h"
#include "support/LockScreenParts.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWindow>
#include <benchmark/benchmark.h>

using namespace vellomar;

namespace {

void showUntilMapped(benchmark::State& state)
{
    test::LockScreenParts parts;
    KioskWindow& kiosk = parts.kiosk;
    for (auto _ : state) {
        kiosk.show();
        bool allExposed = false;
        while (!allExposed) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            allExposed = true;
            for (const auto& window : kiosk.windows())
                allExposed = allExposed && window->windowHandle() && window->windowHandle()->isExposed();
        }
        state.PauseTiming();
        kiosk.hide();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["screens"] = double(QGuiApplication::screens().size());
}
BENCHMARK(showUntilMapped)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(5);

} // namespace

int main(int argc, char** argv)
{
    return vellomar::test::runQtBenchmarks<QApplication>(argc, argv);
}
