#include "platform/BuildConfig.h"
#include "platform/linux/cloud/WebDavCloudDatabase.h"
#include "support/AwaitTask.h"
#include "support/FileHazards.h"
#include "support/ManualClock.h"
#include "support/TestSecretService.h"
#include "support/TestWebDavServer.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace vellomar;

namespace {

// One evidence upload to Apache mod_dav over TLS on loopback: a record with a photo, one batch.
void saveEvidenceOnWebDav(benchmark::State& state)
{
    auto& secrets = test::TestSecretService::shared();
    if (!secrets.startKeyring() || !secrets.storePassword(build::appId, "owner", "app password")) {
        state.SkipWithError("no Secret Service");
        return;
    }
    test::TestWebDavServer server("owner", "app password");
    QTemporaryDir dir;
    test::ManualClock clock;
    platform::WebDavCloudDatabase database(
        {server.url(), "owner", build::appId, dir.filePath("cache"), server.caCertificates()}, clock);
    const QString photo = dir.filePath("photo.jpg");
    test::writeFile(photo, QByteArray(state.range(0), 'j'));

    int count = 0;
    for (auto _ : state) {
        platform::CloudRecord record("Evidence", QStringLiteral("EVIDENCE-%1").arg(++count));
        record.setValue("kind", QStringLiteral("still"));
        record.setValue("capturedAt", clock.now());
        record.setValue("asset", platform::CloudAsset{photo});
        const auto answer = test::awaitTask(database.saveRecords({record}));
        if (!answer.isOk() || !answer.value()[0].saved())
            state.SkipWithError("save failed");
    }
}
BENCHMARK(saveEvidenceOnWebDav)
    ->Arg(300 << 10)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
