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

#include <algorithm>
#include <array>
#include <mutex>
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
using KeyContext = Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using CipherContext = Owned<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using MacContext = Owned<EVP_MAC_CTX, EVP_MAC_CTX_free>;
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

// The algorithms every message uses, looked up once for the life of the process: a lookup by name
// takes locks and string compares that cost more than hashing a short message. Shared by all
// threads, which OpenSSL allows for fetched algorithms; null where the library lacks one.
struct Algorithms {
    EVP_MD* sha256;
    EVP_MAC* hmac;
    EVP_CIPHER* aes128Gcm;
};

const Algorithms& algorithms()
{
    static const Algorithms fetched{EVP_MD_fetch(nullptr, "SHA256", nullptr),
                                    EVP_MAC_fetch(nullptr, "HMAC", nullptr),
                                    EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr)};
    return fetched;
}

// HMAC-SHA-256 under one key after another on the same context, so that the digest is set up once.
class HmacSha256 {
public:
    HmacSha256() : m_context(algorithms().hmac ? EVP_MAC_CTX_new(algorithms().hmac) : nullptr)
    {
        char digest[] = "SHA256";
        const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                     OSSL_PARAM_construct_end()};
        if (m_context && EVP_MAC_CTX_set_params(m_context.get(), params) <= 0) {
            m_context.reset();
        }
    }

    // The MAC of the pieces joined; empty when the library fails.
    QByteArray operator()(QByteArrayView key, std::initializer_list<QByteArrayView> message)
    {
        std::array<unsigned char, 32> out{};
        size_t length = 0;
        // An empty view may have no data pointer; HMAC pads the key with zeros, so "" is the same key.
        const char* keyData = key.isEmpty() ? "" : key.data();
        bool sealed =
            m_context && EVP_MAC_init(m_context.get(), bytes(keyData), size_t(key.size()), nullptr) > 0;
        for (const QByteArrayView piece : message) {
            sealed = sealed && EVP_MAC_update(m_context.get(), bytes(piece), size_t(piece.size())) > 0;
        }
        sealed = sealed && EVP_MAC_final(m_context.get(), out.data(), &length, out.size()) > 0 &&
                 length == out.size();
        if (!sealed) {
            ERR_clear_error();
            return {};
        }
        QByteArray mac(reinterpret_cast<const char*>(out.data()), qsizetype(out.size()));
        OPENSSL_cleanse(out.data(), out.size());
        return mac;
    }

private:
    MacContext m_context;
};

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

// Seals the pieces joined into `out`, which has room for all of them and the tag.
bool sealAes128Gcm(QByteArrayView key, QByteArrayView nonce, std::initializer_list<QByteArrayView> plaintext,
                   unsigned char* out)
{
    const CipherContext context(EVP_CIPHER_CTX_new());
    if (!context || !algorithms().aes128Gcm ||
        EVP_EncryptInit_ex2(context.get(), algorithms().aes128Gcm, bytes(key), bytes(nonce), nullptr) <= 0) {
        return false;
    }
    int total = 0;
    for (const QByteArrayView piece : plaintext) {
        int written = 0;
        if (EVP_EncryptUpdate(context.get(), out + total, &written, bytes(piece), int(piece.size())) <= 0) {
            return false;
        }
        total += written;
    }
    int finalWritten = 0;
    return EVP_EncryptFinal_ex(context.get(), out + total, &finalWritten) > 0 && finalWritten == 0 &&
           EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, tagSize, out + total) > 0;
}

// r and s of a DER ECDSA-Sig-Value, each as 32 big-endian bytes; false when `der` is not one.
bool rawSignature(const unsigned char* der, size_t length, unsigned char* out)
{
    // SEQUENCE { INTEGER r, INTEGER s }: at most 72 bytes for P-256, so every length is one byte.
    if (length < 2 || der[0] != 0x30 || der[1] != length - 2) {
        return false;
    }
    size_t at = 2;
    for (int part = 0; part < 2; ++part) {
        if (at + 2 > length || der[at] != 0x02) {
            return false;
        }
        size_t size = der[at + 1];
        at += 2;
        if (size == 0 || size > length - at) {
            return false;
        }
        const unsigned char* digits = der + at;
        at += size;
        // A positive INTEGER has a zero byte in front when its top bit is set.
        while (size > 0 && *digits == 0) {
            ++digits;
            --size;
        }
        if (size > scalarSize) {
            return false;
        }
        unsigned char* field = out + part * scalarSize;
        std::fill(field, field + scalarSize - size, 0);
        std::copy(digits, digits + size, field + scalarSize - size);
    }
    return at == length;
}

QByteArray base64URL(const QByteArray& bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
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

struct P256PrivateKey::Signer {
    std::mutex lock;
    // Made on the first signature: an ephemeral key never signs.
    KeyContext ready;
};

P256PrivateKey::P256PrivateKey(std::shared_ptr<EVP_PKEY> key, QByteArray publicKeyX963)
    : m_key(std::move(key)), m_publicKeyX963(std::move(publicKeyX963)), m_signer(std::make_shared<Signer>())
{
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
    QByteArray secret(scalarSize, Qt::Uninitialized);
    size_t length = size_t(secret.size());
    if (!context || EVP_PKEY_derive_init(context.get()) <= 0 ||
        // Checked on import; the library's own check of the peer costs a second scalar multiplication.
        EVP_PKEY_derive_set_peer_ex(context.get(), peer.evpKey(), 0) <= 0 ||
        EVP_PKEY_derive(context.get(), reinterpret_cast<unsigned char*>(secret.data()), &length) <= 0 ||
        length != size_t(scalarSize)) {
        OPENSSL_cleanse(secret.data(), size_t(secret.size()));
        return libraryError("key agreement");
    }
    return secret;
}

Result<QByteArray> P256PrivateKey::signature(QByteArrayView message) const
{
    // The digest with the algorithm fetched once, then the signature of that digest: the same
    // ECDSA with SHA-256 as a digest-sign context, without its lookups by name.
    std::array<unsigned char, 32> digest{};
    unsigned int digestLength = 0;
    // Making a context looks the key type up by name; a copy of a ready one does not.
    KeyContext context;
    {
        const std::lock_guard<std::mutex> locked(m_signer->lock);
        if (!m_signer->ready) {
            KeyContext made(EVP_PKEY_CTX_new_from_pkey(nullptr, m_key.get(), nullptr));
            if (made && EVP_PKEY_sign_init(made.get()) > 0) {
                m_signer->ready = std::move(made);
            }
        }
        if (m_signer->ready) {
            context.reset(EVP_PKEY_CTX_dup(m_signer->ready.get()));
        }
    }
    std::array<unsigned char, 80> der{};
    size_t length = der.size();
    if (!algorithms().sha256 ||
        EVP_Digest(message.data(), size_t(message.size()), digest.data(), &digestLength, algorithms().sha256,
                   nullptr) <= 0 ||
        digestLength != digest.size() || !context ||
        EVP_PKEY_sign(context.get(), der.data(), &length, digest.data(), digest.size()) <= 0) {
        return libraryError("ECDSA signing");
    }
    // OpenSSL signs in DER; JWS wants r and s as two fixed 32-byte big-endian numbers.
    QByteArray raw(2 * scalarSize, Qt::Uninitialized);
    if (!rawSignature(der.data(), length, reinterpret_cast<unsigned char*>(raw.data()))) {
        return Error{std::nullopt, QStringLiteral("ECDSA signature conversion failed")};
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
    HmacSha256 hmac;
    prkKey = hmac(auth, {ecdh});
    ikm = hmac(prkKey, {"WebPush: info", zero, p256dh, serverPublicKey, one});
    prk = hmac(salt, {ikm});
    cekBlock = hmac(prk, {"Content-Encoding: aes128gcm", zero, one});
    nonceBlock = hmac(prk, {"Content-Encoding: nonce", zero, one});
    if (prkKey.isEmpty() || ikm.isEmpty() || prk.isEmpty() || cekBlock.isEmpty() || nonceBlock.isEmpty()) {
        return libraryError("HMAC-SHA-256");
    }

    // The header, then the only record sealed in place behind it: as the only record its delimiter
    // is 0x02 and the nonce is used as derived (sequence number 0).
    QByteArray body =
        concat({salt, bigEndian32(recordSize), QByteArray(1, char(serverPublicKey.size())), serverPublicKey});
    const qsizetype headerSize = body.size();
    body.resize(headerSize + payload.size() + 1 + tagSize);
    if (!sealAes128Gcm(QByteArrayView(cekBlock).first(16), QByteArrayView(nonceBlock).first(12),
                       {payload, "\x02"}, reinterpret_cast<unsigned char*>(body.data()) + headerSize)) {
        return libraryError("AES-GCM sealing");
    }
    return body;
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

    static const QByteArray header = base64URL(R"({"typ":"JWT","alg":"ES256"})");
    const QByteArray signingInput = header + '.' + base64URL(claims.encode());
    const Result<QByteArray> signature = key.signature(signingInput);
    if (!signature.ok()) {
        return signature.error();
    }
    return QString::fromLatin1(concat({"vapid t=", signingInput, ".", base64URL(signature.value()),
                                       ", k=", base64URL(key.publicKeyX963())}));
}

QByteArray hmacSHA256(QByteArrayView key, QByteArrayView message)
{
    return HmacSha256()(key, {message});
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
    return QString::fromLatin1(base64URL(bytes));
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
