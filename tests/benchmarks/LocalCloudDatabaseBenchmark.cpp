#include "QtBenchmarkMain.h"
#include "platform/linux/cloud/LocalCloudDatabase.h"
#include "support/AwaitTask.h"
#include "support/ManualClock.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace vellomar;
using platform::CloudAsset;
using platform::CloudRecord;

namespace {

// One evidence upload: a record with a photo of the given size, saved as one batch.
void saveEvidenceWithPhoto(benchmark::State& state)
{
    QTemporaryDir dir;
    test::ManualClock clock;
    platform::LocalCloudDatabase database(dir.filePath("Cloud"), clock);
    const QString photo = dir.filePath("photo.jpg");
    QFile file(photo);
    file.open(QIODevice::WriteOnly);
    file.write(QByteArray(state.range(0), 'j'));
    file.close();

    for (auto _ : state) {
        // One name throughout, so the disk holds one copy; each save still copies the photo anew.
        CloudRecord record("Evidence", QStringLiteral("EVIDENCE-1"));
        record.setValue("kind", QStringLiteral("still"));
        record.setValue("capturedAt", clock.now());
        record.setValue("asset", CloudAsset{photo});
        const auto answer = test::awaitTask(database.saveRecords({record}));
        if (!answer.isOk() || !answer.value()[0].saved())
            state.SkipWithError("save failed");
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(saveEvidenceWithPhoto)->Arg(300 << 10)->Arg(5 << 20)->UseRealTime()->Unit(benchmark::kMillisecond);

// The remote-disarm poll: a fetch of a record that is not there, and of one that is.
void fetchDisarmRequest(benchmark::State& state)
{
    QTemporaryDir dir;
    test::ManualClock clock;
    platform::LocalCloudDatabase database(dir.filePath("Cloud"), clock);
    if (state.range(0)) {
        CloudRecord request("DisarmRequest", "disarm-request");
        request.setValue("requestedAt", clock.now());
        test::awaitTask(database.saveRecords({request}));
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(test::awaitTask(database.fetchRecord("disarm-request")).isOk());
}
BENCHMARK(fetchDisarmRequest)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return vellomar::test::runQtBenchmarks<QCoreApplication>(argc, argv);
}
