// How fast the armed alarm answers: an injected key press to the machine in grace, through the
// X11 input lock, the controller and the machine; and the end of the grace period to the lock
// screen mapped on every screen, through the machine, the controller and the incident
// coordinator. The grace benchmark draws: run it on the display to measure, e.g. a two-screen
// Xvfb (scripts/bench starts one):
//   Xvfb :57 +xinerama -screen 0 1440x900x24 -screen 1 1920x1080x24 &
//   DISPLAY=:57 build/tests/benchmarks/ArmingLatencyBenchmark
#include "QtBenchmarkMain.h"
#include "alarm/incident/IncidentCoordinator.h"
#include "alarm/ui/KioskWindow.h"
#include "platform/linux/x11/X11EventTapBackend.h"
#include "support/AlarmRig.h"
#include "support/FakeComputerName.h"
#include "support/FakeIncidentUploader.h"
#include "support/FakePresentationLock.h"
#include "support/ManualQueue.h"
#include "support/TestServers.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWindow>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <benchmark/benchmark.h>

using namespace vellomar;

namespace {

constexpr quint64 aKeySym = 0x61;

// Spins the event loop in passes of at most 1 ms until done holds or timeoutMs has passed. It then
// asks done once more, so a condition met in the last pass still counts.
bool runUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return done();
}

// Takes the vector by value so that sorting leaves the caller's list alone. With an even count it
// picks the upper middle, so 200 samples give index 100; an empty list reports 0.
void reportMedian(benchmark::State& state, std::vector<double> seconds)
{
    std::sort(seconds.begin(), seconds.end());
    state.counters["median_ms"] = seconds.empty() ? 0 : seconds[seconds.size() / 2] * 1000;
}

// An XTest key press to grace(input): the input lock's grab gets the key and reports it.
void injectedKeyToGrace(benchmark::State& state)
{
    test::TestXServer server;
    // A second client connection to the test server, used only to inject keys with XTest.
    Display* injector = XOpenDisplay(server.display().toLocal8Bit().constData());
    if (!injector) {
        state.SkipWithError("no X server");
        return;
    }
    test::AlarmRig rig;
    // Swaps the fake event taps for the real X11 backend on the test display before the rig is
    // built, so the input lock grabs real keys.
    rig.fakes.services.eventTaps =
        std::make_unique<platform::X11EventTapBackend>(rig.fakes.clock(), server.display().toLocal8Bit());
    rig.build();
    // The key is given as a keysym and turned into a keycode through the injector's keyboard
    // mapping.
    const KeyCode key = XKeysymToKeycode(injector, aKeySym);
    std::vector<double> latencies;
    for (auto _ : state) {
        // Each iteration arms anew, and the loop breaks on the first failure instead of timing a
        // broken path.
        rig.arm();
        if (rig.machine().state() != ArmingState::armed()) {
            state.SkipWithError("arming failed");
            break;
        }
        QElapsedTimer timer;
        timer.start();
        XTestFakeKeyEvent(injector, key, True, CurrentTime);
        // XFlush sends the press at once, so the timer covers its delivery.
        XFlush(injector);
        if (!runUntil([&] { return rig.machine().state().is() == ArmingState::Case::grace; }, 1000)) {
            state.SkipWithError("the key did not reach the machine");
            break;
        }
        latencies.push_back(double(timer.nsecsElapsed()) / 1e9);
        // With manual time, the span measured here in seconds is what the benchmark reports for
        // the iteration, not the time of the whole body.
        state.SetIterationTime(latencies.back());
        // The release and the disarm fall outside the measured span, and they return the machine
        // to disarmed for the next iteration.
        XTestFakeKeyEvent(injector, key, False, CurrentTime);
        XFlush(injector);
        rig.controller().completeDisarm();
        QCoreApplication::processEvents();
    }
    reportMedian(state, latencies);
    XCloseDisplay(injector);
}
BENCHMARK(injectedKeyToGrace)
    ->UseManualTime()
    ->Iterations(200)
    ->Repetitions(1)
    ->Unit(benchmark::kMillisecond);

// The grace period's end to every lock-screen window exposed.
void graceExpiryToLockScreen(benchmark::State& state)
{
    test::AlarmRig rig;
    QTemporaryDir evidence;
    test::FakeIncidentUploader uploader;
    FacePositions facePositions;
    test::FakeComputerName computerName;
    test::FakePresentationLock presentation;
    platform::Services& s = rig.fakes.services;
    EmergencyCode code(*s.defaults, *s.clock);
    auto kiosk = std::make_unique<KioskWindow>(code, presentation);
    // A raw pointer is kept because the kiosk's ownership moves into the coordinator, which lives
    // until the benchmark ends.
    KioskWindow* lockScreen = kiosk.get();
    IncidentCoordinator coordinator(std::make_unique<CaptureService>(
                                        CaptureService::Platform{*s.cameras, *s.captureSession,
                                                                 *s.faceRectangles, *s.jpegEncoder, *s.clock},
                                        std::make_unique<test::ManualQueue>()),
                                    EvidenceStore(evidence.path()), uploader, facePositions, std::move(kiosk),
                                    std::make_unique<LocationProvider>(*s.location, *s.clock),
                                    IncidentCoordinator::Platform{*s.clock, *s.defaults, *s.powerSources,
                                                                  *s.cameras, computerName, *s.recordWriter});
    rig.incidents = &coordinator;
    rig.build();
    // True only when at least one window exists and every window has a native handle that is
    // exposed.
    const auto allExposed = [lockScreen] {
        if (lockScreen->windows().empty())
            return false;
        for (const auto& window : lockScreen->windows()) {
            if (!window->windowHandle() || !window->windowHandle()->isExposed())
                return false;
        }
        return true;
    };
    std::vector<double> latencies;
    for (auto _ : state) {
        rig.arm();
        rig.machine().send(ArmingEvent::trigger(TriggerKind::power));
        QElapsedTimer timer;
        timer.start();
        // The fake clock jumps 4 seconds, so there is no real wait for grace to run out and only
        // what follows is timed.
        rig.fakes.clock().advance(4);
        if (!runUntil(allExposed, 2000)) {
            state.SkipWithError("the lock screen did not show");
            break;
        }
        latencies.push_back(double(timer.nsecsElapsed()) / 1e9);
        state.SetIterationTime(latencies.back());
        rig.controller().completeDisarm();
        QCoreApplication::processEvents();
    }
    reportMedian(state, latencies);
    // Recorded so that the result shows how many screens the lock screen had to cover.
    state.counters["screens"] = double(QGuiApplication::screens().size());
}
BENCHMARK(graceExpiryToLockScreen)
    ->UseManualTime()
    ->Iterations(30)
    ->Repetitions(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Runs under a QApplication because the lock screen uses widgets.
    return vellomar::test::runQtBenchmarks<QApplication>(argc, argv);
}
