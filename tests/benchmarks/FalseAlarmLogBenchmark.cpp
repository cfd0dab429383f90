// One record into a full file: read, decode, cap, encode and an atomic rewrite of 1000 alarms.
#include "alarm/FalseAlarmLog.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace vellomar;

namespace {

// The file is filled to capacity before timing, so every timed record meets a full log. Each new
// alarm's time, capacity + next seconds after start, is later than every alarm already in the
// file.
void recordIntoAFullFile(benchmark::State& state)
{
    QTemporaryDir dir;
    const FalseAlarmLog log(dir.filePath("false-alarms.json"));
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    std::vector<FalseAlarm> alarms;
    for (int i = 0; i < FalseAlarmLog::capacity; ++i)
        alarms.push_back({"input", start.addSecs(i), 1.5 + i % 7});
    // The full file is written directly from encodeList, not through record.
    QFile file(log.url());
    file.open(QIODevice::WriteOnly);
    file.write(*FalseAlarm::encodeList(alarms));
    file.close();

    int next = 0;
    for (auto _ : state)
        log.record({"wake", start.addSecs(FalseAlarmLog::capacity + next++), 2.5});
}
BENCHMARK(recordIntoAFullFile)->Unit(benchmark::kMillisecond);

void statsOfAFullFile(benchmark::State& state)
{
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    std::vector<FalseAlarm> alarms;
    const char* triggers[] = {"input", "wake", "power"};
    for (int i = 0; i < FalseAlarmLog::capacity; ++i)
        alarms.push_back({triggers[i % 3], start.addSecs(i * 600), 0.1 * (i % 40)});
    for (auto _ : state)
        benchmark::DoNotOptimize(FalseAlarmLog::stats(alarms, start.addSecs(300'000)));
}
BENCHMARK(statsOfAFullFile)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
