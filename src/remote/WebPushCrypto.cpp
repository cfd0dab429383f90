#include "remote/WebPushCrypto.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <array>
#include <vector>

namespace vellomar::WebPushCrypto {

namespace {

template <auto release> struct Release {
    template <typename T> void operator()(T* pointer) const { release(pointer); }
};
template <typename T, auto release> using Owned = std::unique_ptr<T, Release<release>>;

using BigNum = Owned<BIGNUM, BN_clear_free>;
using BigNumContext = Owned<BN_CTX, BN_CTX_free>;
using EcGroup = Owned<EC_GROUP, EC_GROUP_free>;
using EcPoint = Owned<EC_POINT, EC_POINT_free>;
using EcdsaSignature = Owned<ECDSA_SIG, ECDSA_SIG_free>;
using KeyContext = Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using CipherContext = Owned<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using DigestContext = Owned<EVP_MD_CTX, EVP_MD_CTX_free>;
using ParamBuilder = Owned<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;
using Params = Owned<OSSL_PARAM, OSSL_PARAM_free>;

constexpr int uncompressedPointSize = 65;
constexpr int scalarSize = 32;
constexpr int tagSize = 16;
constexpr quint32 recordSize = 4096;
constexpr qint64 tokenLifetimeSeconds = 12 * 60 * 60;

std::shared_ptr<EVP_PKEY> shareKey(EVP_PKEY* key)
{
    return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

// The library's failure, passed on with the reason OpenSSL left in this thread's error queue.
Error libraryError(const char* step)
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
    return {std::nullopt, QStringLiteral("%1 failed: %2")
                              .arg(QLatin1String(step),
                                   reason ? QLatin1String(reason) : QLatin1String("unknown OpenSSL error"))};
}

const unsigned char* bytes(QByteArrayView view)
{
    return reinterpret_cast<const unsigned char*>(view.data());
}

// Builds a P-256 key from parameters: the public point, and the private scalar when there is one.
EVP_PKEY* keyFromParameters(const QByteArray& publicKeyX963, const BIGNUM* privateScalar)
{
    const ParamBuilder builder(OSSL_PARAM_BLD_new());
    if (!builder ||
        !OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, SN_X9_62_prime256v1, 0) ||
        !OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, publicKeyX963.constData(),
                                          size_t(publicKeyX963.size())) ||
        (privateScalar && !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, privateScalar))) {
        return nullptr;
    }
    // A secure private scalar lands in a block that OSSL_PARAM_free clears.
    const Params params(OSSL_PARAM_BLD_to_param(builder.get()));
    const KeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) <= 0 ||
        EVP_PKEY_fromdata(context.get(), &key, privateScalar ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
                          params.get()) <= 0) {
        return nullptr;
    }
    return key;
}

// Clears the secrets derived for one message once it is sealed.
class WipeOnExit {
public:
    explicit WipeOnExit(std::initializer_list<QByteArray*> secrets) : m_secrets(secrets) {}
    ~WipeOnExit()
    {
        for (QByteArray* secret : m_secrets) {
            if (!secret->isEmpty()) {
                OPENSSL_cleanse(secret->data(), size_t(secret->size()));
            }
        }
    }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    std::vector<QByteArray*> m_secrets;
};

const QByteArray one(1, '\x01');
const QByteArray zero(1, '\x00');

Result<QByteArray> sealAes128Gcm(QByteArrayView key, QByteArrayView nonce, const QByteArray& plaintext)
{
    const CipherContext context(EVP_CIPHER_CTX_new());
    QByteArray sealed(plaintext.size() + tagSize, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    int written = 0;
    int finalWritten = 0;
    if (!context ||
        EVP_EncryptInit_ex2(context.get(), EVP_aes_128_gcm(), bytes(key), bytes(nonce), nullptr) <= 0 ||
        EVP_EncryptUpdate(context.get(), out, &written, bytes(plaintext), int(plaintext.size())) <= 0 ||
        EVP_EncryptFinal_ex(context.get(), out + written, &finalWritten) <= 0 ||
        written + finalWritten != plaintext.size() ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, tagSize, out + plaintext.size()) <= 0) {
        return libraryError("AES-GCM sealing");
    }
    return sealed;
}

bool isPushEndpoint(const QUrl& endpoint)
{
    return endpoint.isValid() && endpoint.scheme() == QLatin1String("https") &&
           !endpoint.host(QUrl::FullyEncoded).isEmpty();
}

QByteArray bigEndian32(quint32 value)
{
    const char data[] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    return QByteArray(data, 4);
}

} // namespace

QString name(Failure failure)
{
    switch (failure) {
    case Failure::badKey:
        return QStringLiteral("badKey");
    case Failure::badEndpoint:
        return QStringLiteral("badEndpoint");
    }
    return {};
}

QByteArray Claims::encode() const
{
    // QJsonObject writes its members sorted by key, which is exactly aud, exp, sub.
    const QJsonObject object{
        {QStringLiteral("aud"), aud}, {QStringLiteral("exp"), exp}, {QStringLiteral("sub"), sub}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

Result<P256PublicKey> P256PublicKey::fromX963(const QByteArray& bytes)
{
    // Only the uncompressed form: OpenSSL alone would also take compressed and hybrid points.
    if (bytes.size() != uncompressedPointSize || bytes.at(0) != '\x04') {
        return Failure::badKey;
    }
    // Decoding the point checks that it lies on the curve.
    EVP_PKEY* key = keyFromParameters(bytes, nullptr);
    if (!key) {
        ERR_clear_error();
        return Failure::badKey;
    }
    return P256PublicKey(shareKey(key), bytes);
}

Result<P256PrivateKey> P256PrivateKey::generate()
{
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", SN_X9_62_prime256v1);
    if (!key) {
        return libraryError("P-256 key generation");
    }
    const std::shared_ptr<EVP_PKEY> shared = shareKey(key);
    QByteArray publicKey(uncompressedPointSize, Qt::Uninitialized);
    size_t length = 0;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY,
                                        reinterpret_cast<unsigned char*>(publicKey.data()),
                                        size_t(publicKey.size()), &length) <= 0 ||
        length != size_t(uncompressedPointSize)) {
        return libraryError("P-256 public key export");
    }
    return P256PrivateKey(shared, publicKey);
}

Result<P256PrivateKey> P256PrivateKey::fromRawRepresentation(const QByteArray& scalar)
{
    if (scalar.size() != scalarSize) {
        return Failure::badKey;
    }
    const EcGroup group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    const BigNumContext context(BN_CTX_new());
    const BigNum privateScalar(BN_secure_new());
    if (!group || !context || !privateScalar || !BN_bin2bn(bytes(scalar), scalarSize, privateScalar.get())) {
        return libraryError("P-256 private key import");
    }
    if (BN_is_zero(privateScalar.get()) ||
        BN_cmp(privateScalar.get(), EC_GROUP_get0_order(group.get())) >= 0) {
        return Failure::badKey;
    }
    // OpenSSL does not derive the public point on import; it is needed for the "k=" parameter.
    const EcPoint point(EC_POINT_new(group.get()));
    QByteArray publicKey(uncompressedPointSize, Qt::Uninitialized);
    if (!point ||
        !EC_POINT_mul(group.get(), point.get(), privateScalar.get(), nullptr, nullptr, context.get()) ||
        EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED,
                           reinterpret_cast<unsigned char*>(publicKey.data()), size_t(publicKey.size()),
                           context.get()) != size_t(uncompressedPointSize)) {
        return libraryError("P-256 public key derivation");
    }
    EVP_PKEY* key = keyFromParameters(publicKey, privateScalar.get());
    if (!key) {
        return libraryError("P-256 private key import");
    }
    return P256PrivateKey(shareKey(key), publicKey);
}

Result<QByteArray> P256PrivateKey::sharedSecret(const P256PublicKey& peer) const
{
    const KeyContext context(EVP_PKEY_CTX_new_from_pkey(nullptr, m_key.get(), nullptr));
    size_t length = 0;
    if (!context || EVP_PKEY_derive_init(context.get()) <= 0 ||
        // Checked on import; the library's own check of the peer costs a second scalar multiplication.
        EVP_PKEY_derive_set_peer_ex(context.get(), peer.evpKey(), 0) <= 0 ||
        EVP_PKEY_derive(context.get(), nullptr, &length) <= 0) {
        return libraryError("key agreement");
    }
    QByteArray secret(qsizetype(length), Qt::Uninitialized);
    if (EVP_PKEY_derive(context.get(), reinterpret_cast<unsigned char*>(secret.data()), &length) <= 0) {
        OPENSSL_cleanse(secret.data(), size_t(secret.size()));
        return libraryError("key agreement");
    }
    secret.truncate(qsizetype(length));
    return secret;
}

Result<QByteArray> P256PrivateKey::signature(QByteArrayView message) const
{
    const DigestContext context(EVP_MD_CTX_new());
    size_t length = 0;
    if (!context ||
        EVP_DigestSignInit_ex(context.get(), nullptr, "SHA256", nullptr, nullptr, m_key.get(), nullptr) <=
            0 ||
        EVP_DigestSign(context.get(), nullptr, &length, bytes(message), size_t(message.size())) <= 0) {
        return libraryError("ECDSA signing");
    }
    std::vector<unsigned char> der(length);
    if (EVP_DigestSign(context.get(), der.data(), &length, bytes(message), size_t(message.size())) <= 0) {
        return libraryError("ECDSA signing");
    }
    // OpenSSL signs in DER; JWS wants r and s as two fixed 32-byte big-endian numbers.
    const unsigned char* cursor = der.data();
    const EcdsaSignature parsed(d2i_ECDSA_SIG(nullptr, &cursor, long(length)));
    QByteArray raw(2 * scalarSize, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(raw.data());
    if (!parsed || BN_bn2binpad(ECDSA_SIG_get0_r(parsed.get()), out, scalarSize) != scalarSize ||
        BN_bn2binpad(ECDSA_SIG_get0_s(parsed.get()), out + scalarSize, scalarSize) != scalarSize) {
        return libraryError("ECDSA signature conversion");
    }
    return raw;
}

Result<QByteArray> encrypt(const QByteArray& payload, const QByteArray& p256dh, const QByteArray& auth,
                           const QByteArray& salt, const P256PrivateKey& ephemeralKey)
{
    const Result<P256PublicKey> userAgentKey = P256PublicKey::fromX963(p256dh);
    if (!userAgentKey.ok()) {
        return userAgentKey.error();
    }
    return encrypt(payload, userAgentKey.value(), auth, salt, ephemeralKey);
}

Result<QByteArray> encrypt(const QByteArray& payload, const P256PublicKey& userAgentKey,
                           const QByteArray& auth, const QByteArray& salt, const P256PrivateKey& ephemeralKey)
{
    if (payload.size() > maximumPayloadSize) {
        return Error{std::nullopt, QStringLiteral("payload of %1 bytes does not fit one record of %2 bytes")
                                       .arg(payload.size())
                                       .arg(recordSize)};
    }
    const QByteArray& p256dh = userAgentKey.x963();
    const QByteArray& serverPublicKey = ephemeralKey.publicKeyX963();

    Result<QByteArray> agreed = ephemeralKey.sharedSecret(userAgentKey);
    if (!agreed.ok()) {
        return agreed.error();
    }
    // Moved, not copied: a copy would share the buffer, and wiping it would clear only a detached copy.
    QByteArray ecdh = std::move(agreed).value();
    QByteArray prkKey, ikm, prk, cekBlock, nonceBlock;
    const WipeOnExit wipe{&ecdh, &prkKey, &ikm, &prk, &cekBlock, &nonceBlock};

    // HKDF written out as in RFC 8291: extract with the auth secret, expand with the key info, then
    // extract with the salt and expand twice; each expansion needs only its first block.
    prkKey = hmacSHA256(auth, ecdh);
    ikm = hmacSHA256(prkKey, concat({"WebPush: info", zero, p256dh, serverPublicKey, one}));
    prk = hmacSHA256(salt, ikm);
    cekBlock = hmacSHA256(prk, concat({"Content-Encoding: aes128gcm", zero, one}));
    nonceBlock = hmacSHA256(prk, concat({"Content-Encoding: nonce", zero, one}));
    if (prkKey.isEmpty() || ikm.isEmpty() || prk.isEmpty() || cekBlock.isEmpty() || nonceBlock.isEmpty()) {
        return libraryError("HMAC-SHA-256");
    }

    // The only record, so the delimiter is 0x02 and the nonce is used as derived (sequence number 0).
    const Result<QByteArray> sealed = sealAes128Gcm(
        QByteArrayView(cekBlock).first(16), QByteArrayView(nonceBlock).first(12), concat({payload, "\x02"}));
    if (!sealed.ok()) {
        return sealed.error();
    }
    return concat({salt, bigEndian32(recordSize), QByteArray(1, char(serverPublicKey.size())),
                   serverPublicKey, sealed.value()});
}

Result<QString> vapidAuthorization(const QUrl& endpoint, const QByteArray& privateKey, const QString& subject,
                                   const QDateTime& now)
{
    if (!isPushEndpoint(endpoint)) {
        return Failure::badEndpoint;
    }
    const Result<P256PrivateKey> key = P256PrivateKey::fromRawRepresentation(privateKey);
    if (!key.ok()) {
        return key.error();
    }
    return vapidAuthorization(endpoint, key.value(), subject, now);
}

Result<QString> vapidAuthorization(const QUrl& endpoint, const P256PrivateKey& key, const QString& subject,
                                   const QDateTime& now)
{
    if (!isPushEndpoint(endpoint)) {
        return Failure::badEndpoint;
    }
    const QString host = endpoint.host(QUrl::FullyEncoded);

    // The origin: QUrl drops the brackets of an IPv6 literal, which an origin keeps.
    QString audience = QStringLiteral("https://") + (host.contains(u':') ? u'[' + host + u']' : host);
    if (endpoint.port() != -1) {
        audience += u':' + QString::number(endpoint.port());
    }
    // Integer division truncates toward zero, as the expiry must.
    const Claims claims{audience, now.toMSecsSinceEpoch() / 1000 + tokenLifetimeSeconds, subject};

    const QByteArray signingInput =
        (base64URLEncode(R"({"typ":"JWT","alg":"ES256"})") + u'.' + base64URLEncode(claims.encode()))
            .toLatin1();
    const Result<QByteArray> signature = key.signature(signingInput);
    if (!signature.ok()) {
        return signature.error();
    }
    return QStringLiteral("vapid t=") + QLatin1String(signingInput) + u'.' +
           base64URLEncode(signature.value()) + QStringLiteral(", k=") + base64URLEncode(key.publicKeyX963());
}

QByteArray hmacSHA256(QByteArrayView key, QByteArrayView message)
{
    std::array<unsigned char, 32> out{};
    size_t length = 0;
    // An empty view may have no data pointer; HMAC pads the key with zeros, so "" is the same key.
    const char* keyData = key.isEmpty() ? "" : key.data();
    if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, keyData, size_t(key.size()), bytes(message),
                   size_t(message.size()), out.data(), out.size(), &length) ||
        length != out.size()) {
        ERR_clear_error();
        return {};
    }
    QByteArray mac(reinterpret_cast<const char*>(out.data()), qsizetype(out.size()));
    OPENSSL_cleanse(out.data(), out.size());
    return mac;
}

QByteArray concat(std::initializer_list<QByteArrayView> pieces)
{
    qsizetype total = 0;
    for (const QByteArrayView piece : pieces) {
        total += piece.size();
    }
    QByteArray joined;
    joined.reserve(total);
    for (const QByteArrayView piece : pieces) {
        joined.append(piece);
    }
    return joined;
}

QString base64URLEncode(const QByteArray& bytes)
{
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

std::optional<QByteArray> base64URLDecode(const QString& text)
{
    // Anything outside Latin-1 becomes "?", which the strict decoder refuses.
    QByteArray standard = text.toLatin1();
    standard.replace('-', '+').replace('_', '/');
    while (standard.size() % 4 != 0) {
        standard.append('=');
    }
    auto decoded = QByteArray::fromBase64Encoding(standard, QByteArray::AbortOnBase64DecodingErrors);
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok) {
        return std::nullopt;
    }
    return std::move(decoded.decoded);
}

} // namespace vellomar::WebPushCrypto
