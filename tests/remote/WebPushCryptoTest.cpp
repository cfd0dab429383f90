#include "remote/WebPushCrypto.h"
#include "support/LoopbackPushService.h"
#include "support/Printers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace vellomar;
using namespace vellomar::WebPushCrypto;

namespace vellomar::WebPushCrypto {
void PrintTo(const Error& error, std::ostream* os)
{
    *os << error.description.toStdString();
}
} // namespace vellomar::WebPushCrypto

namespace {

// Qt's own decoder, so the published vectors do not depend on the code under test.
QByteArray fromB64u(const char* text)
{
    return QByteArray::fromBase64(text, QByteArray::Base64UrlEncoding);
}

P256PrivateKey privateKey(const QByteArray& scalar)
{
    const Result<P256PrivateKey> key = P256PrivateKey::fromRawRepresentation(scalar);
    EXPECT_TRUE(key.ok());
    return key.ok() ? key.value() : P256PrivateKey::generate().value();
}

// RFC 8291, Appendix A.
namespace rfc {
const QByteArray plaintext = fromB64u("V2hlbiBJIGdyb3cgdXAsIEkgd2FudCB0byBiZSBhIHdhdGVybWVsb24");
const QByteArray serverPrivate = fromB64u("yfWPiYE-n46HLnH0KqZOF1fJJU3MYrct3AELtAQ-oRw");
const QByteArray serverPublic =
    fromB64u("BP4z9KsN6nGRTbVYI_c7VJSPQTBtkgcy27mlmlMoZIIgDll6e3vCYLocInmYWAmS6TlzAC8wEqKK6PBru3jl7A8");
const QByteArray userAgentPrivate = fromB64u("q1dXpw3UpT5VOmu_cf_v6ih07Aems3njxI-JWgLcM94");
const QByteArray userAgentPublic =
    fromB64u("BCVxsr7N_eNgVRqvHtD0zTZsEc6-VV-JvLexhqUzORcxaOzi6-AYWXvTBHm4bjyPjs7Vd8pZGH6SRpkNtoIAiw4");
const QByteArray sharedSecret = fromB64u("kyrL1jIIOHEzg3sM2ZWRHDRB62YACZhhSlknJ672kSs");
const QByteArray auth = fromB64u("BTBZMqHH6r4Tts7J_aSIgg");
const QByteArray salt = fromB64u("DGv6ra1nlYgDCS1FRnbzlw");
const QByteArray prkKey = fromB64u("Snr3JMxaHVDXHWJn5wdC52WjpCtd2EIEGBykDcZW32k");
const QByteArray keyInfo =
    fromB64u("V2ViUHVzaDogaW5mbwAEJXGyvs3942BVGq8e0PTNNmwRzr5VX4m8t7GGpTM5FzFo7OLr4BhZe9MEebhuPI-"
             "OztV3ylkYfpJGmQ22ggCLDgT-"
             "M_SrDepxkU21WCP3O1SUj0EwbZIHMtu5pZpTKGSCIA5Zent7wmC6HCJ5mFgJkuk5cwAvMBKiiujwa7t45ewP");
const QByteArray ikm = fromB64u("S4lYMb_L0FxCeq0WhDx813KgSYqU26kOyzWUdsXYyrg");
const QByteArray prk = fromB64u("09_eUZGrsvxChDCGRCdkLiDXrReGOEVeSCdCcPBSJSc");
const QByteArray cek = fromB64u("oIhVW04MRdy2XN9CiKLxTg");
const QByteArray nonce = fromB64u("4h_95klXJ5E_qnoN");
const QByteArray message =
    fromB64u("DGv6ra1nlYgDCS1FRnbzlwAAEABBBP4z9KsN6nGRTbVYI_"
             "c7VJSPQTBtkgcy27mlmlMoZIIgDll6e3vCYLocInmYWAmS6TlzAC8wEqKK6PBr"
             "u3jl7A_yl95bQpu6cVPTpK4Mqgkf1CXztLVBSt2Ks3oZwbuwXPXLWyouBWLVWGNWQexSgSxsj_Qulcy4a-fN");
} // namespace rfc

const QByteArray one(1, '\x01');
const QByteArray zero(1, '\x00');

TEST(WebPushCryptoRfcExampleTest, keysAndKeyScheduleMatchTheAppendix)
{
    const P256PrivateKey server = privateKey(rfc::serverPrivate);
    const P256PrivateKey userAgent = privateKey(rfc::userAgentPrivate);
    EXPECT_EQ(server.publicKeyX963(), rfc::serverPublic);
    EXPECT_EQ(userAgent.publicKeyX963(), rfc::userAgentPublic);

    const Result<QByteArray> fromServer =
        server.sharedSecret(P256PublicKey::fromX963(rfc::userAgentPublic).value());
    const Result<QByteArray> fromUserAgent =
        userAgent.sharedSecret(P256PublicKey::fromX963(rfc::serverPublic).value());
    ASSERT_TRUE(fromServer.ok() && fromUserAgent.ok());
    EXPECT_EQ(fromServer.value(), rfc::sharedSecret);
    EXPECT_EQ(fromUserAgent.value(), rfc::sharedSecret);

    const QByteArray prkKey = hmacSHA256(rfc::auth, rfc::sharedSecret);
    EXPECT_EQ(prkKey, rfc::prkKey);
    const QByteArray keyInfo = concat({"WebPush: info", zero, rfc::userAgentPublic, rfc::serverPublic});
    EXPECT_EQ(keyInfo, rfc::keyInfo);
    const QByteArray ikm = hmacSHA256(prkKey, concat({keyInfo, one}));
    EXPECT_EQ(ikm, rfc::ikm);
    const QByteArray prk = hmacSHA256(rfc::salt, ikm);
    EXPECT_EQ(prk, rfc::prk);
    EXPECT_EQ(hmacSHA256(prk, concat({"Content-Encoding: aes128gcm", zero, one})).left(16), rfc::cek);
    EXPECT_EQ(hmacSHA256(prk, concat({"Content-Encoding: nonce", zero, one})).left(12), rfc::nonce);
}

TEST(WebPushCryptoRfcExampleTest, bodyIsTheAppendixMessageByteForByte)
{
    const Result<QByteArray> body =
        encrypt(rfc::plaintext, rfc::userAgentPublic, rfc::auth, rfc::salt, privateKey(rfc::serverPrivate));
    ASSERT_TRUE(body.ok()) << body.error().description.toStdString();
    EXPECT_EQ(body.value().toHex(), rfc::message.toHex());
}

TEST(WebPushCryptoPrimitivesTest, hmacAndConcatGiveTheStandardBytes)
{
    // RFC 4231 test case 2, and the empty key (HMAC pads every key to the block size with zeros).
    EXPECT_EQ(hmacSHA256("Jefe", "what do ya want for nothing?").toHex(),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(hmacSHA256("", "").toHex(), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
    EXPECT_EQ(concat({}), QByteArray());
}

TEST(WebPushCryptoEncryptTest, bodyLayoutForEmptyAndHundredBytePayloads)
{
    const P256PrivateKey ephemeral = P256PrivateKey::generate().value();
    for (const int length : {100, 0}) {
        SCOPED_TRACE(length);
        const Result<QByteArray> body =
            encrypt(QByteArray(length, 'x'), rfc::userAgentPublic, rfc::auth, rfc::salt, ephemeral);
        ASSERT_TRUE(body.ok());
        const QByteArray& bytes = body.value();
        EXPECT_EQ(bytes.size(), length + 103);
        EXPECT_EQ(bytes.first(16), rfc::salt);
        EXPECT_EQ(bytes.sliced(16, 4).toHex(), "00001000");
        EXPECT_EQ(quint8(bytes.at(20)), 0x41);
        EXPECT_EQ(bytes.sliced(21, 65), ephemeral.publicKeyX963());
        EXPECT_EQ(quint8(bytes.at(21)), 0x04);
    }
}

TEST(WebPushCryptoEncryptTest, payloadMustFitOneRecordOf4096Bytes)
{
    const P256PrivateKey ephemeral = P256PrivateKey::generate().value();
    const P256PublicKey parsed = P256PublicKey::fromX963(rfc::userAgentPublic).value();
    for (const int length : {4079, 4080, 10000}) {
        SCOPED_TRACE(length);
        const QByteArray payload(length, 'x');
        const Result<QByteArray> body =
            encrypt(payload, rfc::userAgentPublic, rfc::auth, rfc::salt, ephemeral);
        const Result<QByteArray> fromParsed = encrypt(payload, parsed, rfc::auth, rfc::salt, ephemeral);
        if (length == 4079) {
            ASSERT_TRUE(body.ok());
            // The record (ciphertext and tag, after the 86-byte header) fills 4096 bytes exactly.
            EXPECT_EQ(body.value().size() - 86, 4096);
            EXPECT_EQ(fromParsed.value(), body.value());
        } else {
            ASSERT_FALSE(body.ok());
            EXPECT_FALSE(fromParsed.ok());
            EXPECT_EQ(body.error().failure, std::nullopt);
            EXPECT_TRUE(body.error().description.contains(QString::number(length)));
        }
    }
}

TEST(WebPushCryptoEncryptTest, sameInputsGiveTheSameBodyAndANewSaltOrKeyADifferentOne)
{
    const QByteArray payload = "{\"v\":1}";
    const P256PrivateKey ephemeral = privateKey(rfc::serverPrivate);
    const QByteArray body = encrypt(payload, rfc::userAgentPublic, rfc::auth, rfc::salt, ephemeral).value();

    EXPECT_EQ(encrypt(payload, rfc::userAgentPublic, rfc::auth, rfc::salt, ephemeral).value(), body);
    const QByteArray otherSalt = QByteArray(16, '\x07');
    const QByteArray withOtherSalt =
        encrypt(payload, rfc::userAgentPublic, rfc::auth, otherSalt, ephemeral).value();
    EXPECT_NE(withOtherSalt.sliced(86), body.sliced(86));
    const QByteArray withOtherKey =
        encrypt(payload, rfc::userAgentPublic, rfc::auth, rfc::salt, P256PrivateKey::generate().value())
            .value();
    EXPECT_NE(withOtherKey.sliced(86), body.sliced(86));
}

TEST(WebPushCryptoEncryptTest, subscriptionKeyThatIsNotAnUncompressedCurvePointIsBadKey)
{
    QByteArray offCurve = rfc::userAgentPublic;
    offCurve[64] = char(offCurve[64] ^ 0x01);
    QByteArray wrongPrefix = rfc::userAgentPublic;
    wrongPrefix[0] = '\x05';
    const QByteArray y = rfc::userAgentPublic.sliced(33);
    const char compressedPrefix = (y.back() & 1) ? '\x03' : '\x02';
    const QByteArray compressed = compressedPrefix + rfc::userAgentPublic.sliced(1, 32);

    const std::pair<const char*, QByteArray> cases[] = {
        {"64 bytes, no prefix", rfc::userAgentPublic.sliced(1)},
        {"65 bytes off the curve", offCurve},
        {"prefix other than 0x04", wrongPrefix},
        {"compressed point", compressed},
        {"trailing byte", rfc::userAgentPublic + '\x00'},
        {"empty", QByteArray()},
    };
    const P256PrivateKey ephemeral = P256PrivateKey::generate().value();
    for (const auto& [name, key] : cases) {
        const Result<QByteArray> body = encrypt("payload", key, rfc::auth, rfc::salt, ephemeral);
        ASSERT_FALSE(body.ok()) << name;
        EXPECT_EQ(body.error(), Error::from(Failure::badKey)) << name;
        EXPECT_EQ(body.error().description, "badKey");
    }
}

const QDateTime fixedNow = QDateTime::fromMSecsSinceEpoch(1700000000999, Qt::UTC);

QJsonObject claimsOf(const QString& headerValue)
{
    const QString token =
        headerValue.section(QStringLiteral("vapid t="), 1).section(QStringLiteral(", k="), 0, 0);
    return QJsonDocument::fromJson(*base64URLDecode(token.section(u'.', 1, 1))).object();
}

TEST(WebPushCryptoVapidTest, endpointIsCheckedBeforeTheKey)
{
    const QByteArray unusableKey(31, '\x01');
    for (const char* endpoint : {"http://push.example.net/send", "push.example.net/send", "https:///send",
                                 "https://", "ftp://push.example.net/", ""}) {
        const Result<QString> header = vapidAuthorization(QUrl(QString::fromLatin1(endpoint)), unusableKey,
                                                          QStringLiteral("mailto:a@example.net"), fixedNow);
        ASSERT_FALSE(header.ok()) << endpoint;
        EXPECT_EQ(header.error(), Error::from(Failure::badEndpoint)) << endpoint;
    }
}

TEST(WebPushCryptoVapidTest, keyMustBeAScalarBetweenOneAndTheGroupOrder)
{
    const QByteArray order =
        QByteArray::fromHex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
    QByteArray orderMinusOne = order;
    orderMinusOne[31] = char(orderMinusOne[31] - 1);
    const QByteArray justOne = QByteArray(31, '\x00') + '\x01';

    const std::pair<QByteArray, bool> cases[] = {
        {QByteArray(), false},
        {QByteArray(31, '\x01'), false},
        {QByteArray(33, '\x01'), false},
        {QByteArray(32, '\x00'), false},
        {order, false},
        {QByteArray(32, '\xff'), false},
        {justOne, true},
        {orderMinusOne, true},
        {rfc::serverPrivate, true},
    };
    const QUrl endpoint(QStringLiteral("https://push.example.net/send"));
    for (const auto& [key, usable] : cases) {
        const Result<QString> header =
            vapidAuthorization(endpoint, key, QStringLiteral("mailto:a@example.net"), fixedNow);
        EXPECT_EQ(header.ok(), usable) << key.toHex().constData();
        if (!usable && !header.ok()) {
            EXPECT_EQ(header.error(), Error::from(Failure::badKey));
        }
    }
}

TEST(WebPushCryptoVapidTest, audienceIsTheOriginWithAnExplicitPortOnly)
{
    const std::pair<const char*, const char*> cases[] = {
        {"https://push.example.net/wpush/v2/abc?x=1#top", "https://push.example.net"},
        {"https://push.example.net:8443/send", "https://push.example.net:8443"},
        {"https://push.example.net:443/send", "https://push.example.net:443"},
        {"https://user:secret@Push.Example.NET/send", "https://push.example.net"},
        {"https://[2001:db8::1]:8443/send", "https://[2001:db8::1]:8443"},
    };
    for (const auto& [endpoint, audience] : cases) {
        const Result<QString> header =
            vapidAuthorization(QUrl(QString::fromLatin1(endpoint)), rfc::serverPrivate,
                               QStringLiteral("mailto:a@example.net"), fixedNow);
        ASSERT_TRUE(header.ok()) << endpoint;
        EXPECT_EQ(claimsOf(header.value()).value("aud").toString(), QString::fromLatin1(audience));
    }
}

TEST(WebPushCryptoVapidTest, headerValueShapeAndClaims)
{
    const Result<QString> header =
        vapidAuthorization(QUrl(QStringLiteral("https://push.example.net/send/abc")), rfc::serverPrivate,
                           QStringLiteral("mailto:alerts@example.net"), fixedNow);
    ASSERT_TRUE(header.ok());
    const QString& value = header.value();

    ASSERT_TRUE(value.startsWith("vapid t="));
    const QStringList tokenAndKey = value.mid(8).split(QStringLiteral(", k="));
    ASSERT_EQ(tokenAndKey.size(), 2);
    const QStringList parts = tokenAndKey[0].split(u'.');
    ASSERT_EQ(parts.size(), 3);
    EXPECT_EQ(parts[0], "eyJ0eXAiOiJKV1QiLCJhbGciOiJFUzI1NiJ9");
    // 1700000000.999 s truncates to 1700000000, plus 12 hours.
    EXPECT_EQ(
        base64URLDecode(parts[1]),
        QByteArray(
            R"({"aud":"https://push.example.net","exp":1700043200,"sub":"mailto:alerts@example.net"})"));
    EXPECT_EQ(parts[2].size(), 86);
    EXPECT_EQ(tokenAndKey[1], base64URLEncode(rfc::serverPublic));
    for (const QString& part : parts + QStringList{tokenAndKey[1]}) {
        EXPECT_FALSE(part.contains(u'+') || part.contains(u'/') || part.contains(u'=')) << part.toStdString();
    }
}

TEST(WebPushCryptoBase64Test, encodesWithoutPaddingAndDecodesStrictly)
{
    EXPECT_EQ(base64URLEncode(QByteArray::fromHex("fbffbf")), "-_-_");
    EXPECT_EQ(base64URLEncode("A"), "QQ");
    EXPECT_EQ(base64URLEncode(QByteArray()), "");

    const std::pair<const char*, std::optional<qsizetype>> cases[] = {
        {"BTBZMqHH6r4Tts7J_aSIgg", 16}, // two "=" appended
        {"BTBZMqHH6r4Tts7J_aSIgg==", 16},
        {"BCVxsr7N_eNgVRqvHtD0zTZsEc6-VV-JvLexhqUzORcxaOzi6-AYWXvTBHm4bjyPjs7Vd8pZGH6SRpkNtoIAiw4", 65},
        {"q1dXpw3UpT5VOmu_cf_v6ih07Aems3njxI-JWgLcM94", 32},
        {"q1dXpw3UpT5VOmu/cf/v6ih07Aems3njxI+JWgLcM94=", 32},
        {"", 0},
        {"Q", std::nullopt},
        {"QUJDR", std::nullopt},
        {"QQ=A", std::nullopt},
        {"QQ*A", std::nullopt},
        {"QQ A", std::nullopt},
        {"QUJD\n", std::nullopt},
        {"QQ.A", std::nullopt},
        {"QQ=====", std::nullopt},
    };
    for (const auto& [text, length] : cases) {
        const std::optional<QByteArray> decoded = base64URLDecode(QString::fromLatin1(text));
        EXPECT_EQ(decoded.has_value(), length.has_value()) << text;
        if (decoded && length) {
            EXPECT_EQ(decoded->size(), *length) << text;
        }
    }
    EXPECT_EQ(base64URLDecode(QStringLiteral("-_-_")), QByteArray::fromHex("fbffbf"));
    EXPECT_FALSE(base64URLDecode(QStringLiteral("QUJDé")).has_value());
}

// The independent receiver: Node's built-in crypto decrypts what we encrypt and verifies what we sign.
class WebPushCryptoPeerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (test::nodeExecutable().isEmpty()) {
            GTEST_SKIP() << "node is not installed";
        }
    }

    QJsonObject askPeer(const QJsonObject& request)
    {
        const QJsonObject answer = test::askWebPushPeer(request);
        EXPECT_FALSE(answer.contains("peerError")) << answer["peerError"].toString().toStdString();
        return answer;
    }
};

TEST_F(WebPushCryptoPeerTest, browserDecryptsEveryBodyToTheExactPayload)
{
    const QByteArray secondUserAgent =
        QByteArray::fromHex("0c5b9d7a1e4f3a2b8c6d5e4f3a2b1c0d9e8f7a6b5c4d3e2f1a0b9c8d7e6f5a41");
    struct Case {
        QByteArray payload;
        QByteArray userAgentPrivate;
        QByteArray auth;
    };
    QByteArray large(3000, Qt::Uninitialized);
    for (qsizetype i = 0; i < large.size(); ++i) {
        large[i] = char(i * 7);
    }
    const Case cases[] = {
        {rfc::plaintext, rfc::userAgentPrivate, rfc::auth},
        {QByteArray(), rfc::userAgentPrivate, rfc::auth},
        {QByteArray(100, 'x'), secondUserAgent, QByteArray(16, '\x2a')},
        {large, secondUserAgent, rfc::auth},
        {"payload with an empty auth secret", secondUserAgent, QByteArray()},
    };
    QJsonArray messages;
    for (const Case& c : cases) {
        const QByteArray userAgentPublic = privateKey(c.userAgentPrivate).publicKeyX963();
        const Result<QByteArray> body =
            encrypt(c.payload, userAgentPublic, c.auth, QByteArray(16, char(messages.size() + 1)),
                    P256PrivateKey::generate().value());
        ASSERT_TRUE(body.ok());
        messages.append(QJsonObject{{"userAgentPrivateKey", base64URLEncode(c.userAgentPrivate)},
                                    {"auth", base64URLEncode(c.auth)},
                                    {"body", base64URLEncode(body.value())}});
    }
    // A flipped ciphertext bit must fail the tag check: the peer really authenticates.
    QJsonObject tampered = messages[0].toObject();
    QByteArray tamperedBody = *base64URLDecode(tampered["body"].toString());
    tamperedBody[90] = char(tamperedBody[90] ^ 0x01);
    tampered["body"] = base64URLEncode(tamperedBody);
    messages.append(tampered);

    const QJsonArray answers = askPeer({{"messages", messages}})["messages"].toArray();
    ASSERT_EQ(answers.size(), qsizetype(std::size(cases)) + 1);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const QJsonObject answer = answers[qsizetype(i)].toObject();
        SCOPED_TRACE(i);
        ASSERT_FALSE(answer.contains("error")) << answer["error"].toString().toStdString();
        EXPECT_EQ(base64URLDecode(answer["payload"].toString()), cases[i].payload);
        // One record: the payload, the delimiter 0x02 and no padding.
        EXPECT_EQ(base64URLDecode(answer["record"].toString()), cases[i].payload + '\x02');
        EXPECT_EQ(answer["recordSize"].toInt(), 4096);
    }
    EXPECT_TRUE(answers.last().toObject().contains("error"));
}

TEST_F(WebPushCryptoPeerTest, pushServiceVerifiesTheTokenAgainstTheKeyParameter)
{
    const QByteArray vapidKey =
        QByteArray::fromHex("3b1f0e6a9c4d2e8f7a6b5c4d3e2f1a0b9c8d7e6f5a4b3c2d1e0f9a8b7c6d5e4f");
    const QString subject = QStringLiteral("mailto:alerts@example.net");
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const char* endpoints[] = {"https://push.example.net/wpush/v2/abc", "https://push.example.org:8443/s/1"};
    const char* audiences[] = {"https://push.example.net", "https://push.example.org:8443"};

    QJsonArray tokens;
    for (const char* endpoint : endpoints) {
        const Result<QString> header =
            vapidAuthorization(QUrl(QString::fromLatin1(endpoint)), vapidKey, subject, now);
        ASSERT_TRUE(header.ok());
        tokens.append(header.value());
    }
    // Claims swapped in from the other token: the signature no longer matches.
    const QStringList first = tokens[0].toString().split(u'.');
    const QStringList second = tokens[1].toString().split(u'.');
    tokens.append(first[0] + u'.' + second[1] + u'.' + first[2]);

    const QJsonArray answers = askPeer({{"tokens", tokens}})["tokens"].toArray();
    ASSERT_EQ(answers.size(), 3);
    for (int i = 0; i < 2; ++i) {
        const QJsonObject answer = answers[i].toObject();
        SCOPED_TRACE(i);
        ASSERT_FALSE(answer.contains("error")) << answer["error"].toString().toStdString();
        EXPECT_TRUE(answer["valid"].toBool());
        EXPECT_EQ(answer["header"].toObject(), (QJsonObject{{"typ", "JWT"}, {"alg", "ES256"}}));
        const QJsonObject claims = answer["claims"].toObject();
        EXPECT_EQ(claims["aud"].toString(), QString::fromLatin1(audiences[i]));
        EXPECT_EQ(claims["sub"].toString(), subject);
        EXPECT_EQ(claims["exp"].toInteger(), now.toSecsSinceEpoch() + 43200);
        EXPECT_EQ(answer["publicKey"].toString(), base64URLEncode(privateKey(vapidKey).publicKeyX963()));
    }
    EXPECT_FALSE(answers[2].toObject()["valid"].toBool());
}

} // namespace
