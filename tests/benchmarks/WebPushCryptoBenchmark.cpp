// The crypto of one browser alert. Compare with web-push-crypto-benchmark.mjs, the same work done
// with Node's built-in crypto: `node tests/benchmarks/web-push-crypto-benchmark.mjs`.
#include "remote/WebPushCrypto.h"

#include <QRandomGenerator>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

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

// One encrypt plus one vapidAuthorization from the keys' bytes, the salt and the ephemeral key
// made beforehand.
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

// One message as the sender makes it: the subscription's and the VAPID keys parsed when the
// browser list was loaded, a fresh salt and ephemeral key per message.
void senderMessage(benchmark::State& state)
{
    const Alert alert;
    const P256PublicKey subscriptionKey = P256PublicKey::fromX963(alert.p256dh).value();
    const P256PrivateKey vapidKey = P256PrivateKey::fromRawRepresentation(alert.vapidKey).value();
    const QByteArray salt(16, '\x07');
    const P256PrivateKey ephemeral = P256PrivateKey::generate().value();
    for (auto _ : state) {
        Result<QByteArray> body = encrypt(alert.payload, subscriptionKey, alert.auth, salt, ephemeral);
        Result<QString> header = vapidAuthorization(alert.endpoint, vapidKey, alert.subject, alert.now);
        benchmark::DoNotOptimize(body);
        benchmark::DoNotOptimize(header);
    }
}
BENCHMARK(senderMessage)->Unit(benchmark::kMicrosecond)->Repetitions(20)->ReportAggregatesOnly(true);

// The floor of one message: one P-256 ECDH and one ECDSA signature of a digest, each context
// made once, as `openssl speed ecdhp256 ecdsap256` times them.
void floorEcdhAndEcdsa(benchmark::State& state)
{
    const P256PrivateKey ours = P256PrivateKey::generate().value();
    const P256PublicKey peer =
        P256PublicKey::fromX963(P256PrivateKey::generate().value().publicKeyX963()).value();
    EVP_PKEY_CTX* derive = EVP_PKEY_CTX_new_from_pkey(nullptr, ours.evpKey(), nullptr);
    EVP_PKEY_CTX* sign = EVP_PKEY_CTX_new_from_pkey(nullptr, ours.evpKey(), nullptr);
    if (EVP_PKEY_derive_init(derive) <= 0 || EVP_PKEY_derive_set_peer(derive, peer.evpKey()) <= 0 ||
        EVP_PKEY_sign_init(sign) <= 0) {
        state.SkipWithError("OpenSSL contexts");
    }
    const unsigned char digest[32] = {1, 2, 3};
    unsigned char secret[32];
    unsigned char signature[80];
    for (auto _ : state) {
        size_t secretLength = sizeof secret;
        size_t signatureLength = sizeof signature;
        benchmark::DoNotOptimize(EVP_PKEY_derive(derive, secret, &secretLength));
        benchmark::DoNotOptimize(EVP_PKEY_sign(sign, signature, &signatureLength, digest, sizeof digest));
    }
    EVP_PKEY_CTX_free(derive);
    EVP_PKEY_CTX_free(sign);
}
BENCHMARK(floorEcdhAndEcdsa)->Unit(benchmark::kMicrosecond)->Repetitions(20)->ReportAggregatesOnly(true);

// The sender's message with a fresh salt and ephemeral key, as every delivery makes them.
void deliveryCrypto(benchmark::State& state)
{
    const Alert alert;
    const P256PublicKey subscriptionKey = P256PublicKey::fromX963(alert.p256dh).value();
    const P256PrivateKey vapidKey = P256PrivateKey::fromRawRepresentation(alert.vapidKey).value();
    for (auto _ : state) {
        QByteArray salt(16, Qt::Uninitialized);
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(salt.data()), 4);
        const P256PrivateKey ephemeral = P256PrivateKey::generate().value();
        Result<QByteArray> body = encrypt(alert.payload, subscriptionKey, alert.auth, salt, ephemeral);
        Result<QString> header = vapidAuthorization(alert.endpoint, vapidKey, alert.subject, alert.now);
        benchmark::DoNotOptimize(body);
        benchmark::DoNotOptimize(header);
    }
}
BENCHMARK(deliveryCrypto)->Unit(benchmark::kMicrosecond)->Repetitions(20)->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
