#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include <initializer_list>
#include <memory>
#include <optional>
#include <variant>

#include <openssl/types.h>

namespace vellomar {

// The cryptography of a browser alert: the encrypted body of one Web Push message (RFC 8291,
// "aes128gcm" of RFC 8188, exactly one record) and the VAPID Authorization header value
// (RFC 8292, an ES256 JSON Web Token). Pure functions without state, safe on any thread; the
// only clock value used is the one passed in. Nothing here logs.
namespace WebPushCrypto {

// A key handed in that cannot be used, or a push endpoint that is not an https URL with a host.
enum class Failure { badKey, badEndpoint };

// The case name, "badKey" or "badEndpoint".
QString name(Failure failure);

// Why an operation failed: one of our own checks, or the crypto library, passed on with its reason.
struct Error {
    std::optional<Failure> failure; // absent when the library failed
    QString description;            // the case name of `failure`, else the library's reason

    static Error from(Failure failure) { return {failure, name(failure)}; }
    bool operator==(const Error&) const = default;
};

// The value of an operation, or why it failed.
template <typename Value> class Result {
public:
    Result(Value value) : m_outcome(std::move(value)) {}
    Result(Error error) : m_outcome(std::move(error)) {}
    Result(Failure failure) : m_outcome(Error::from(failure)) {}

    bool ok() const { return std::holds_alternative<Value>(m_outcome); }
    const Value& value() const& { return std::get<Value>(m_outcome); }
    Value&& value() && { return std::get<Value>(std::move(m_outcome)); }
    const Error& error() const { return std::get<Error>(m_outcome); }

private:
    std::variant<Value, Error> m_outcome;
};

// The VAPID claims; only ever encoded.
struct Claims {
    QString aud; // the push service's origin
    qint64 exp;  // expiry, whole seconds since 1970-01-01 00:00 UTC
    QString sub; // the contact URI of the operator who sends the alerts

    // One compact JSON object with the members "aud", "exp" and "sub" in that order.
    QByteArray encode() const;
};

// A P-256 public key, parsed from its uncompressed X9.63 form and known to lie on the curve.
class P256PublicKey {
public:
    // 65 bytes: 0x04, X, Y. Anything else, or a point off the curve, fails with badKey.
    static Result<P256PublicKey> fromX963(const QByteArray& bytes);

    // The 65 bytes it was parsed from.
    const QByteArray& x963() const { return m_x963; }
    EVP_PKEY* evpKey() const { return m_key.get(); }

private:
    P256PublicKey(std::shared_ptr<EVP_PKEY> key, QByteArray x963)
        : m_key(std::move(key)), m_x963(std::move(x963))
    {
    }
    std::shared_ptr<EVP_PKEY> m_key;
    QByteArray m_x963;
};

// A P-256 private key, for key agreement (the ephemeral key of a message) and for signing (the
// VAPID key). The scalar is cleared from memory when the last copy goes away.
class P256PrivateKey {
public:
    // A new random key.
    static Result<P256PrivateKey> generate();
    // The raw 32-byte big-endian scalar, 1 to n - 1; anything else fails with badKey.
    static Result<P256PrivateKey> fromRawRepresentation(const QByteArray& scalar);

    // Uncompressed X9.63 form, 65 bytes.
    const QByteArray& publicKeyX963() const { return m_publicKeyX963; }
    // ECDH: the X coordinate of the shared point, 32 bytes. The peer was checked when it was parsed.
    Result<QByteArray> sharedSecret(const P256PublicKey& peer) const;
    // ECDSA with SHA-256 over `message`, raw r ‖ s (64 bytes), never DER.
    Result<QByteArray> signature(QByteArrayView message) const;

    EVP_PKEY* evpKey() const { return m_key.get(); }

private:
    // A signing context made ready once and copied for each signature, shared by the copies of a key.
    struct Signer;

    P256PrivateKey(std::shared_ptr<EVP_PKEY> key, QByteArray publicKeyX963);
    std::shared_ptr<EVP_PKEY> m_key;
    QByteArray m_publicKeyX963;
    std::shared_ptr<Signer> m_signer;
};

// The longest payload that fits the one record of 4096 bytes with its delimiter and tag.
inline constexpr qsizetype maximumPayloadSize = 4079;

// The message body for one subscription: salt ‖ record size 4096 ‖ 65 ‖ the ephemeral public key ‖
// AES-128-GCM of payload ‖ 0x02 ‖ tag; payload length + 103 bytes. Fails with badKey when `p256dh`
// is not an uncompressed point on P-256; `auth` and `salt` are used as given, whatever their length.
// A payload longer than maximumPayloadSize fails as well: no receiver could decrypt its body.
Result<QByteArray> encrypt(const QByteArray& payload, const QByteArray& p256dh, const QByteArray& auth,
                           const QByteArray& salt, const P256PrivateKey& ephemeralKey);
// The same with the subscription's key parsed beforehand, for a sender that keeps it.
Result<QByteArray> encrypt(const QByteArray& payload, const P256PublicKey& p256dh, const QByteArray& auth,
                           const QByteArray& salt, const P256PrivateKey& ephemeralKey);

// "vapid t=<token>, k=<public key>" for `endpoint`, signed with the raw 32-byte `privateKey`, the
// token expiring 12 hours after `now`. The endpoint is checked (badEndpoint) before the key (badKey).
Result<QString> vapidAuthorization(const QUrl& endpoint, const QByteArray& privateKey, const QString& subject,
                                   const QDateTime& now);
// The same with the signing key parsed beforehand; fails only with badEndpoint or in the library.
Result<QString> vapidAuthorization(const QUrl& endpoint, const P256PrivateKey& privateKey,
                                   const QString& subject, const QDateTime& now);

// HMAC-SHA-256 of `message` under `key` (32 bytes; empty only if the library itself fails).
QByteArray hmacSHA256(QByteArrayView key, QByteArrayView message);

// The pieces joined in order.
QByteArray concat(std::initializer_list<QByteArrayView> pieces);

// Base64url without "=".
QString base64URLEncode(const QByteArray& bytes);

// Accepts the url and the standard alphabet, with or without trailing "="; absent for anything else.
std::optional<QByteArray> base64URLDecode(const QString& text);

} // namespace WebPushCrypto
} // namespace vellomar
