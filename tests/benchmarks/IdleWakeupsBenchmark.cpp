// The app idle while disarmed: how often its threads wake, counted by the scheduler (voluntary
// context switches of every thread), averaged over the long run. The notch eyes peek now and
// then (every 25 to 70 s, 47.5 s on average), so a short window would see either nothing or a
// whole peek: the run watches until it has seen at least one peek in full, takes the cost of a
// peek and the rate between peeks, and spreads the peek over its mean interval. The app runs
// under its own Xvfb and private buses, as in the end-to-end tests.
#include "QtBenchmarkMain.h"
#include "support/AppHarness.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <benchmark/benchmark.h>

#include <map>
#include <vector>

using namespace vellomar;

namespace {

constexpr int settleSeconds = 3;
// The first peek starts at most 70 s after the lids settle and lasts 1.7 s.
constexpr double watchSeconds = 80;
constexpr double sampleSeconds = 0.05;
constexpr double meanPeekInterval = (25.0 + 70.0) / 2;
constexpr double peekSeconds = 1.7;
// Wake-ups closer than this belong to one peek (its lids hold still for 0.72 s in the middle).
constexpr double peekGapSeconds = 1.0;
// A burst shorter than this is not a peek, which opens for 0.32 s and closes for 0.56 s.
constexpr double shortestPeekSeconds = 0.5;

// The voluntary context switches of each live thread of the process, by thread id.
std::map<QString, quint64> voluntarySwitches(qint64 pid)
{
    std::map<QString, quint64> threads;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& thread : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks + QLatin1Char('/') + thread + QStringLiteral("/status"));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:"))
                threads[thread] = line.mid(line.indexOf(':') + 1).trimmed().toULongLong();
        }
    }
    return threads;
}

// The switches from `before` to `after`: a thread that ended takes its count with it.
quint64 switchesBetween(const std::map<QString, quint64>& before, const std::map<QString, quint64>& after)
{
    quint64 total = 0;
    for (const auto& [thread, switches] : after) {
        const auto earlier = before.find(thread);
        total += switches - (earlier == before.end() ? 0 : std::min(earlier->second, switches));
    }
    return total;
}

struct Sample {
    double seconds;  // since the watch began
    quint64 wakeUps; // in the sample ending then
};

// Wake-ups of the peeks seen and of the time between them.
struct IdleCosts {
    int peeks = 0;
    quint64 peekWakeUps = 0;
    double peekSeconds = 0;
    quint64 otherWakeUps = 0;
};

IdleCosts splitIntoPeeks(const std::vector<Sample>& samples)
{
    IdleCosts costs;
    std::size_t i = 0;
    while (i < samples.size()) {
        if (samples[i].wakeUps == 0) {
            ++i;
            continue;
        }
        // A burst: wake-ups with gaps shorter than a peek's hold.
        std::size_t last = i;
        quint64 wakeUps = 0;
        for (std::size_t j = i; j < samples.size(); ++j) {
            if (samples[j].seconds - samples[last].seconds > peekGapSeconds)
                break;
            if (samples[j].wakeUps > 0) {
                wakeUps += samples[j].wakeUps;
                last = j;
            }
        }
        const double length = samples[last].seconds - samples[i].seconds + sampleSeconds;
        if (length >= shortestPeekSeconds) {
            ++costs.peeks;
            costs.peekWakeUps += wakeUps;
            costs.peekSeconds += length;
        } else {
            costs.otherWakeUps += wakeUps;
        }
        i = last + 1;
    }
    return costs;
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
        std::vector<Sample> samples;
        QElapsedTimer watch;
        watch.start();
        auto before = voluntarySwitches(app.pid());
        for (int n = 1; n * sampleSeconds <= watchSeconds; ++n) {
            const qint64 due = qint64(n * sampleSeconds * 1000);
            QThread::msleep(std::max<qint64>(0, due - watch.elapsed()));
            auto now = voluntarySwitches(app.pid());
            samples.push_back({n * sampleSeconds, switchesBetween(before, now)});
            before = std::move(now);
        }
        const IdleCosts costs = splitIntoPeeks(samples);
        if (costs.peeks == 0) {
            state.SkipWithError("no peek of the notch eyes in the watch");
            break;
        }
        const double peekWakeUps = double(costs.peekWakeUps) / costs.peeks;
        const double otherRate = double(costs.otherWakeUps) / (watchSeconds - costs.peekSeconds);
        state.counters["wakeups_per_second"] =
            (peekWakeUps + otherRate * meanPeekInterval) / (meanPeekInterval + peekSeconds);
        state.counters["peeks_seen"] = costs.peeks;
        state.counters["wakeups_per_peek"] = peekWakeUps;
        state.counters["wakeups_per_second_between_peeks"] = otherRate;
        state.SetIterationTime(watchSeconds);
    }
    if (!app.isRunning())
        state.SkipWithError("the app ended while idle");
    app.stop();
}
BENCHMARK(idleWakeupsWhileDisarmed)->UseManualTime()->Iterations(1)->Repetitions(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    return vellomar::test::runQtBenchmarks<QCoreApplication>(argc, argv);
}
