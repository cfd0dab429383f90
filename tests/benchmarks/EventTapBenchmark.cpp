// How much an event costs the taps: EventTap::handle alone, and an injected X event's way
// from the server to onInput through the X11 back ends.
#include "QtBenchmarkMain.h"
#include "alarm/EventTap.h"
#include "platform/InputEvent.h"
#include "platform/linux/x11/X11EventTapBackend.h"
#include "support/FakeEventTapBackend.h"
#include "support/TestServers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>

#include <algorithm>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

using namespace vellomar;
namespace Type = platform::InputEventType;

namespace {

// Each iteration is one mouseMoved through EventTap::handle, with a fake back end and no X server.
// The tap is built with 1 as its third argument; 0 means no debounce (see below), so the "reports"
// counter shows how many of the iterations reached onReport under that setting, counted on the
// real clock.
void handleMotion(benchmark::State& state)
{
    platform::SystemClock clock;
    test::FakeEventTapBackend backend;
    EventTap tap(EventTap::Mode::block, EventTap::blockMask(), 1, backend, clock);
    int reports = 0;
    tap.start(
        true, [&reports] { ++reports; }, nullptr);
    for (auto _ : state)
        benchmark::DoNotOptimize(tap.handle(Type::mouseMoved, std::nullopt, 0, false));
    state.counters["reports"] = reports;
}
BENCHMARK(handleMotion);

void handleKeyDown(benchmark::State& state)
{
    platform::SystemClock clock;
    test::FakeEventTapBackend backend;
    EventTap tap(EventTap::Mode::block, EventTap::blockMask(), 1, backend, clock);
    quint64 sum = 0;
    // The key callback adds up what it gets, and that sum goes to DoNotOptimize after the loop, so
    // its work cannot be dropped.
    tap.start(
        true, [] {}, [&sum](quint16 keyCode, quint64 flags) { sum += keyCode + flags; });
    // This is set before the loop, so every timed keyDown goes down the path used while typing is
    // passed.
    tap.setPassesTyping(true);
    for (auto _ : state)
        benchmark::DoNotOptimize(tap.tapCallback({Type::keyDown, 4, 0}));
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(handleKeyDown);

// Latency from an XTest event (a relative pointer move, as a mouse makes) to onInput.
void injectedEventToOnInput(benchmark::State& state)
{
    // Argument 0 runs the listen tap with its listen mask; argument 1 runs the block tap with the
    // block mask, shown as "block" in the results.
    const auto mode = state.range(0) == 0 ? EventTap::Mode::listen : EventTap::Mode::block;
    test::TestXServer server;
    // A second client connection of its own to the test server injects the events, apart from the
    // back end's connection.
    Display* injector = XOpenDisplay(server.display().toLocal8Bit().constData());
    if (!injector) {
        state.SkipWithError("no X server");
        return;
    }
    platform::SystemClock clock;
    platform::X11EventTapBackend backend(clock, server.display().toLocal8Bit());
    // No debounce, so every event reports.
    EventTap tap(mode, mode == EventTap::Mode::listen ? EventTap::listenMask() : EventTap::blockMask(), 0,
                 backend, clock);
    bool reported = false;
    if (!tap.start(
            true, [&reported] { reported = true; }, nullptr)) {
        state.SkipWithError("tap refused");
        return;
    }
    std::vector<double> latencies;
    int direction = 1;
    for (auto _ : state) {
        reported = false;
        QElapsedTimer timer;
        timer.start();
        XTestFakeRelativeMotionEvent(injector, direction, 0, CurrentTime);
        XFlush(injector);
        // Moves go +1, -1, +1, and so on, so every second move brings the pointer back to where it
        // began.
        direction = -direction;
        // Waits at most 1000 ms per event, blocking in the event loop for up to 100 ms per turn.
        while (!reported && timer.elapsed() < 1000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        if (!reported) {
            state.SkipWithError("an event did not arrive");
            break;
        }
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        latencies.push_back(seconds);
        state.SetIterationTime(seconds);
    }
    std::sort(latencies.begin(), latencies.end());
    // Sorted, so the median is the element at size/2 and p99 at size*99/100: with 2000 latencies
    // these are elements 1000 and 1980. An early skip can leave the list empty, which gives 0.
    state.counters["median_ms"] = latencies.empty() ? 0 : latencies[latencies.size() / 2] * 1000;
    state.counters["p99_ms"] = latencies.empty() ? 0 : latencies[latencies.size() * 99 / 100] * 1000;
    tap.stop();
    XCloseDisplay(injector);
}
BENCHMARK(injectedEventToOnInput)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("block")
    ->UseManualTime()
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // QCoreApplication gives the event loop that processEvents above needs.
    return vellomar::test::runQtBenchmarks<QCoreApplication>(argc, argv);
}
