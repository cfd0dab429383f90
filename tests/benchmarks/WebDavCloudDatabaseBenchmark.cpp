#include "QtBenchmarkMain.h"
#include "platform/BuildConfig.h"
#include "platform/linux/cloud/WebDavCloudDatabase.h"
#include "support/AwaitTask.h"
#include "support/FileHazards.h"
#include "support/ManualClock.h"
#include "support/TestSecretService.h"
#include "support/TestWebDavServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

using namespace vellomar;

namespace {

// One evidence upload to Apache mod_dav over TLS on loopback: a record with a photo, one batch,
// timed save by save. The first save of a run also reads the password from the Secret Service
// and opens the connection; it is reported on its own as well.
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

    std::vector<double> seconds;
    for (auto _ : state) {
        platform::CloudRecord record("Evidence", QStringLiteral("EVIDENCE-%1").arg(seconds.size() + 1));
        record.setValue("kind", QStringLiteral("still"));
        record.setValue("capturedAt", clock.now());
        record.setValue("asset", platform::CloudAsset{photo});
        QElapsedTimer timer;
        timer.start();
        const auto answer = test::awaitTask(database.saveRecords({record}));
        seconds.push_back(double(timer.nsecsElapsed()) / 1e9);
        state.SetIterationTime(seconds.back());
        if (!answer.isOk() || !answer.value()[0].saved()) {
            state.SkipWithError("save failed");
            break;
        }
    }
    if (seconds.empty())
        return;
    state.counters["first_save_ms"] = seconds.front() * 1000;
    std::sort(seconds.begin(), seconds.end());
    state.counters["median_ms"] = seconds[seconds.size() / 2] * 1000;
    state.counters["p90_ms"] = seconds[seconds.size() * 9 / 10] * 1000;
}
BENCHMARK(saveEvidenceOnWebDav)
    ->Arg(300 << 10)
    ->UseManualTime()
    ->Iterations(60)
    ->Repetitions(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return vellomar::test::runQtBenchmarks<QCoreApplication>(argc, argv);
}
