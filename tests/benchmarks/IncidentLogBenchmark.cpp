// A reload of the history: every summary read and every incident folder listed, on the main thread.
#include "alarm/IncidentLog.h"
#include "support/FakeFileViewer.h"
#include "support/ManualClock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace vellomar;

namespace {

void reload(benchmark::State& state)
{
    // The argument is the incident count (10, 100 or 1000 here), so reload time can be compared as
    // the history grows.
    const int incidents = int(state.range(0));
    const int stillsPerIncident = 20;
    QTemporaryDir dir;
    const EvidenceStore store(dir.filePath("Evidence"));
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    for (int i = 0; i < incidents; ++i) {
        // Zero-padded to four digits, e.g. i = 7 gives "INCIDENT-0007".
        const QString id = QStringLiteral("INCIDENT-%1").arg(i, 4, 10, QLatin1Char('0'));
        // Incidents are spaced an hour apart from a fixed start.
        store.save({id, "input", start.addSecs(i * 3600), 50, false});
        for (int s = 0; s < stillsPerIncident; ++s) {
            // Stills are 5 s apart in milliseconds; each stamp gets an empty still and crop file,
            // so every folder holds 40 files.
            const QString stamp = QString::number(start.addSecs(i * 3600 + s * 5).toMSecsSinceEpoch());
            for (const char* kind : {"-still.jpg", "-crop.jpg"})
                QFile(QDir(*store.incidentFolder(id)).filePath(stamp + kind)).open(QIODevice::WriteOnly);
        }
    }
    test::ManualClock clock;
    test::FakeFileViewer viewer;
    IncidentLog log(store, FalseAlarmLog(dir.filePath("false-alarms.json")), clock, viewer);
    // All setup stays outside the loop, so only reload is timed.
    for (auto _ : state)
        log.reload();
    // Reports the entry count from the last reload.
    state.counters["incidents"] = double(log.entries().size());
}
BENCHMARK(reload)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
