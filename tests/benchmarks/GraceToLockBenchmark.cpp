// From the grace period running out to every lock window mapped and exposed, through the whole
// alarm core: the machine's transition, the controller, the incident's start (summary on disk,
// camera, uploads begun) and the lock screen. Run it on the display to measure, e.g.:
//   Xvfb :58 +xinerama -screen 0 1440x900x24 -screen 1 1920x1080x24 &
//   DISPLAY=:58 build/tests/benchmarks/GraceToLockBenchmark
#include "QtBenchmarkMain.h"
#include "alarm/composition/AppEnvironment.h"
#include "alarm/ui/LockScreenView.h"
#include "support/FakeServices.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QWindow>
#include <benchmark/benchmark.h>

using namespace vellomar;

namespace {

std::vector<QWidget*> lockWindows()
{
    std::vector<QWidget*> windows;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<LockScreenView*>(widget) && widget->isVisible())
            windows.push_back(widget);
    }
    return windows;
}

bool allExposed(const std::vector<QWidget*>& windows)
{
    for (QWidget* window : windows) {
        if (!window->windowHandle() || !window->windowHandle()->isExposed())
            return false;
    }
    return !windows.empty();
}

void graceExpiryToLockWindows(benchmark::State& state)
{
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
    test::FakeServices fakes;
    fakes.cameras().builtInAndExternal = {
        test::FakeCameraDevices::camera(QStringLiteral("Integrated Camera"))};
    const auto environment = AppEnvironment::create(fakes.services);
    environment->start();
    ArmingStateMachine& machine = environment->machine();

    for (auto _ : state) {
        machine.send(ArmingEvent::arm());
        test::drainEvents();
        fakes.clock().advance(5);
        machine.send(ArmingEvent::trigger(TriggerKind::input));
        test::drainEvents();
        if (machine.state().is() != ArmingState::Case::grace) {
            state.SkipWithError("the alarm did not reach its grace period");
            break;
        }

        QElapsedTimer elapsed;
        elapsed.start();
        fakes.clock().advance(4);
        while (!allExposed(lockWindows()))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        state.SetIterationTime(double(elapsed.nsecsElapsed()) / 1e9);

        environment->alarm().controller().completeDisarm();
        test::drainEvents();
    }
    state.counters["screens"] = double(QGuiApplication::screens().size());
}
BENCHMARK(graceExpiryToLockWindows)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->Repetitions(5);

} // namespace

int main(int argc, char** argv)
{
    return vellomar::test::runQtBenchmarks<QApplication>(argc, argv);
}
