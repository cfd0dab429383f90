// The app idle while disarmed: how often its threads wake, counted by the scheduler (voluntary
// context switches of every thread) over ten seconds once the app has settled. The app runs
// under its own Xvfb and private buses, as in the end-to-end tests.
#include "support/AppHarness.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>
#include <benchmark/benchmark.h>

using namespace vellomar;

namespace {

constexpr int settleSeconds = 3;
constexpr int windowSeconds = 10;

// The voluntary context switches of every live thread of the process.
quint64 voluntarySwitches(qint64 pid)
{
    quint64 total = 0;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& thread : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks + QLatin1Char('/') + thread + QStringLiteral("/status"));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:"))
                total += line.mid(line.indexOf(':') + 1).trimmed().toULongLong();
        }
    }
    return total;
}

void idleWakeupsWhileDisarmed(benchmark::State& state)
{
    test::AppHarness app;
    if (!app.start()) {
        state.SkipWithError("the app did not start");
        return;
    }
    QThread::sleep(settleSeconds);
    for (auto _ : state) {
        const quint64 before = voluntarySwitches(app.pid());
        QThread::sleep(windowSeconds);
        const quint64 after = voluntarySwitches(app.pid());
        state.counters["wakeups_per_second"] = double(after - before) / windowSeconds;
        state.SetIterationTime(windowSeconds);
    }
    if (!app.isRunning())
        state.SkipWithError("the app ended while idle");
    app.stop();
}
BENCHMARK(idleWakeupsWhileDisarmed)->UseManualTime()->Iterations(1)->Repetitions(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
