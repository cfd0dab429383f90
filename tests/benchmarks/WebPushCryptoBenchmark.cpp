// The crypto of one browser alert. Compare with web-push-crypto-benchmark.mjs, the same work done
// with Node's built-in crypto: `node tests/benchmarks/web-push-crypto-benchmark.mjs`.
#include "remote/WebPushCrypto.h"

#include <QRandomGenerator>

#include <benchmark/benchmark.h>

using namespace vellomar::WebPushCrypto;

namespace {

struct Alert {
    QByteArray payload = R"({"v":1,"type":"incident","trigger":"input","at":1700000000123,)"
                         R"("incident":"6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8","device":"Owner's Laptop"})";
    QByteArray p256dh = P256PrivateKey::generate().value().publicKeyX963();
    QByteArray auth = QByteArray(16, '\x2a');
    QByteArray vapidKey =
        QByteArray::fromHex("3b1f0e6a9c4d2e8f7a6b5c4d3e2f1a0b9c8d7e6f5a4b3c2d1e0f9a8b7c6d5e4f");
    QUrl endpoint = QUrl(QStringLiteral("https://push.example.net/wpush/v2/gAAAAABk"));
    QString subject = QStringLiteral("mailto:alerts@example.net");
    QDateTime now = QDateTime::currentDateTimeUtc();
};

// One encrypt plus one vapidAuthorization, the salt and the ephemeral key made beforehand.
void encryptAndSign(benchmark::State& state)
{
    const Alert alert;
    const QByteArray salt(16, '\x07');
    const P256PrivateKey ephemeral = P256PrivateKey::generate().value();
    for (auto _ : state) {
        Result<QByteArray> body = encrypt(alert.payload, alert.p256dh, alert.auth, salt, ephemeral);
        Result<QString> header = vapidAuthorization(alert.endpoint, alert.vapidKey, alert.subject, alert.now);
        benchmark::DoNotOptimize(body);
        benchmark::DoNotOptimize(header);
    }
}
BENCHMARK(encryptAndSign)->Unit(benchmark::kMicrosecond)->Repetitions(20)->ReportAggregatesOnly(true);

// The same with a fresh salt and ephemeral key, as every delivery makes them.
void deliveryCrypto(benchmark::State& state)
{
    const Alert alert;
    for (auto _ : state) {
        QByteArray salt(16, Qt::Uninitialized);
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(salt.data()), 4);
        const P256PrivateKey ephemeral = P256PrivateKey::generate().value();
        Result<QByteArray> body = encrypt(alert.payload, alert.p256dh, alert.auth, salt, ephemeral);
        Result<QString> header = vapidAuthorization(alert.endpoint, alert.vapidKey, alert.subject, alert.now);
        benchmark::DoNotOptimize(body);
        benchmark::DoNotOptimize(header);
    }
}
BENCHMARK(deliveryCrypto)->Unit(benchmark::kMicrosecond)->Repetitions(20)->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
