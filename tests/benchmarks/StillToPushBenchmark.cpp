// One alerting still of an incident, from the camera's still to the browser alert: the still is
// staged on disk, uploaded to the cloud folder, and its alert is posted to a loopback push
// service over TLS, which accepts it (201). The time runs until the sender has the answer.
#include "QtBenchmarkMain.h"
#include "alarm/incident/IncidentCoordinator.h"
#include "platform/linux/cloud/LocalCloudDatabase.h"
#include "platform/linux/http/CurlHttpClient.h"
#include "remote/CloudKitUploader.h"
#include "remote/WebPushCrypto.h"
#include "remote/WebPushSender.h"
#include "support/AwaitTask.h"
#include "support/LogCapture.h"
#include "support/LoopbackPushService.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QUuid>
#include <benchmark/benchmark.h>

using namespace vellomar;
using WebPushCrypto::base64URLEncode;
using WebPushCrypto::P256PrivateKey;

namespace {

// Passes each alert on to the real sender and notes when its deliveries have ended.
class AwaitedAlertSender final : public BrowserAlertSender {
public:
    // Holds a reference only, so the WebPushSender must outlive this object.
    explicit AwaitedAlertSender(WebPushSender& sender) : m_sender(sender) {}

    // The count rises only after the awaited send has returned, which is how the loop below knows
    // a delivery has ended; success is checked separately after the loop.
    QCoro::Task<void> send(IncidentInfo incident) override
    {
        co_await m_sender.send(incident);
        ++delivered;
    }

    // Polled by the benchmark loop, which snapshots it before each still.
    int delivered = 0;

private:
    WebPushSender& m_sender;
};

// The photo's bytes as the camera would hand them over; only their size matters here.
QByteArray photo()
{
    QFile file(QStringLiteral(VELLOMAR_SOURCE_DIR "/tests/fixtures/astronaut.png"));
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

void stillToAcceptedPush(benchmark::State& state)
{
    // Captures log messages for the whole run; the final check counts its "browser alerted"
    // messages.
    test::LogCapture quiet;
    test::LoopbackPushService service;
    // The benchmark is skipped rather than failed when the service cannot start.
    if (!service.isRunning()) {
        state.SkipWithError("the loopback push service did not start (openssl and node are needed)");
        return;
    }
    QTemporaryDir folder;
    platform::SystemClock clock;
    platform::LocalCloudDatabase database(folder.filePath(QStringLiteral("Cloud")), clock);
    // One browser subscription whose endpoint is the loopback service's "/status/201/bench" path;
    // its private key is generated and dropped, since only the public half is sent.
    const QJsonObject browser{
        {"id", "bench"},
        {"endpoint", service.url(QStringLiteral("/status/201/bench"))},
        {"p256dh", base64URLEncode(P256PrivateKey::generate().value().publicKeyX963())},
        {"auth", base64URLEncode(QByteArray(16, '\x2a'))},
        {"vapidPrivate", base64URLEncode(QByteArray::fromHex(
                             "3b1f0e6a9c4d2e8f7a6b5c4d3e2f1a0b9c8d7e6f5a4b3c2d1e0f9a8b7c6d5e4f"))},
    };
    platform::CloudRecord list(QStringLiteral("WebPushDevices"), QStringLiteral("web-push-devices"));
    // The browser list is stored as a JSON array serialized into one record, saved before the
    // sender is built.
    list.setValue(QStringLiteral("devices"), QString::fromUtf8(QJsonDocument(QJsonArray{browser}).toJson()));
    if (!test::awaitTask(database.saveRecords({list})).isOk()) {
        state.SkipWithError("the browser list could not be saved");
        return;
    }

    WebPushSender sender(database, clock,
                         std::make_shared<platform::CurlHttpClient>(service.certificates(), clock, 15),
                         {QStringLiteral("mailto:bench@example.net")});
    AwaitedAlertSender alerts(sender);
    // The uploader is given the wrapper, so each uploaded alerting still ends in
    // AwaitedAlertSender and bumps its count.
    CloudKitUploader uploader(database, clock, &alerts);
    const EvidenceStore store(folder.filePath(QStringLiteral("Evidence")));
    const QByteArray jpeg = photo();

    for (auto _ : state) {
        const int before = alerts.delivered;
        // A fresh uppercase UUID per iteration keeps every incident distinct.
        const IncidentInfo incident{QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
                                    TriggerKind::input, clock.now(), QStringLiteral("bench"), PowerStatus{}};
        IncidentCoordinator::handleStill(CapturedStill{jpeg, std::nullopt, clock.now(), false}, true,
                                         incident, store, uploader);
        // WaitForMoreEvents with a 5 ms limit lets the loop sleep between events instead of
        // spinning until the 15 s deadline.
        const QDeadlineTimer deadline(15000);
        while (alerts.delivered == before && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        // On timeout the remaining iterations are abandoned.
        if (alerts.delivered == before) {
            state.SkipWithError("no push within 15 s");
            break;
        }
    }
    // Each iteration must produce exactly one request at the service and one "browser alerted"
    // message, e.g. 20 iterations need 20 of each.
    if (service.requests().size() != std::size_t(state.iterations()) ||
        quiet.messages(QStringLiteral("web-push")).filter(QStringLiteral("browser alerted")).size() !=
            qsizetype(state.iterations())) {
        state.SkipWithError("not every push was accepted");
    }
}
// Runs 20 timed stills, 5 times, on wall-clock time, reporting only the aggregates.
BENCHMARK(stillToAcceptedPush)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv)
{
    // The application object gives the event loop that the coroutines and processEvents need.
    return vellomar::test::runQtBenchmarks<QCoreApplication>(argc, argv);
}
