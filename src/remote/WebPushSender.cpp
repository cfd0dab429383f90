/*
 * Alerts subscribed browsers in two phases. loadDevices reads one cloud value, decodes its JSON
 * list, keeps at most maxDevices entries and wraps each in a Subscription whose keys are decoded
 * once. send loads first if needed, encodes the payload and starts one deliverAndCount per
 * subscription, all sharing a counter and the Completion that send awaits. Each delivery builds
 * its body and VAPID header on the thread pool, then posts through a weak reference to the HTTP
 * client.
 */
#include "remote/WebPushSender.h"

#include "platform/Logger.h"
#include "remote/WebPushCrypto.h"
#include "remote/WebPushPayload.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

namespace vellomar {

using WebPushCrypto::Failure;
using WebPushCrypto::P256PrivateKey;
using WebPushCrypto::P256PublicKey;
using WebPushCrypto::Result;

namespace {

const platform::Logger log(QStringLiteral("web-push"));

const QString listRecordName = QStringLiteral("web-push-devices");
const QString listKey = QStringLiteral("devices");
const QStringList listKeys{listKey};
// Salt length in bytes; it must be a multiple of 4 because the salt is filled as 32-bit words.
constexpr int saltSize = 16;

} // namespace

struct WebPushSender::Subscription {
    // Members initialise in declaration order with device first, so the later initialisers read
    // this->device, the moved-in copy, and not the parameter, which has already been moved from.
    explicit Subscription(WebPushDevice device)
        : device(std::move(device)), endpoint(this->device.endpoint, QUrl::StrictMode),
          p256dh(WebPushCrypto::base64URLDecode(this->device.p256dh)),
          auth(WebPushCrypto::base64URLDecode(this->device.auth)),
          vapidPrivate(WebPushCrypto::base64URLDecode(this->device.vapidPrivate))
    {
        // A key is parsed only when its base64 decoded, so subscriptionKey and vapidKey are
        // engaged exactly when p256dh and vapidPrivate are. A parse failure is kept and reported
        // with each message.
        if (p256dh)
            subscriptionKey.emplace(P256PublicKey::fromX963(*p256dh));
        if (vapidPrivate)
            vapidKey.emplace(P256PrivateKey::fromRawRepresentation(*vapidPrivate));
    }

    QString label() const { return device.label.value_or(QStringLiteral("browser")); }

    // A delivery checks, in this order: the endpoint is a URL, the three keys are base64url,
    // the endpoint is an https URL with a host, the VAPID key and the browser's key are P-256 keys.
    Result<PushMessage> message(const QByteArray& payload, const QString& vapidSubject,
                                const QDateTime& now) const
    {
        // An invalid or empty URL and any base64 that failed to decode all report badKey. Passing
        // this check means vapidKey and subscriptionKey hold a Result to dereference below.
        if (!endpoint.isValid() || endpoint.isEmpty() || !p256dh || !auth || !vapidPrivate)
            return Failure::badKey;
        // The bytes form reports an unusable key only after checking the endpoint.
        const Result<QString> authorization =
            vapidKey->ok() ? WebPushCrypto::vapidAuthorization(endpoint, vapidKey->value(), vapidSubject, now)
                           : WebPushCrypto::vapidAuthorization(endpoint, *vapidPrivate, vapidSubject, now);
        if (!authorization.ok())
            return authorization.error();
        if (!subscriptionKey->ok())
            return subscriptionKey->error();

        QByteArray salt(saltSize, Qt::Uninitialized);
        // Four random 32-bit words from the system generator fill the 16 uninitialised bytes.
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(salt.data()), saltSize / 4);
        // A new ephemeral key for every message, so each body has its own shared secret with the
        // browser.
        const Result<P256PrivateKey> ephemeralKey = P256PrivateKey::generate();
        if (!ephemeralKey.ok())
            return ephemeralKey.error();
        Result<QByteArray> body =
            WebPushCrypto::encrypt(payload, subscriptionKey->value(), *auth, salt, ephemeralKey.value());
        if (!body.ok())
            return body.error();
        return PushMessage{authorization.value().toLatin1(), std::move(body).value()};
    }

    WebPushDevice device;
    QUrl endpoint;
    std::optional<QByteArray> p256dh;
    std::optional<QByteArray> auth;
    std::optional<QByteArray> vapidPrivate;
    std::optional<Result<P256PublicKey>> subscriptionKey;
    std::optional<Result<P256PrivateKey>> vapidKey;
};

// The transport keeps only a weak reference to m_http, so a delivery still running after the
// client is released sends nothing instead of keeping the client alive.
WebPushSender::WebPushSender(platform::CloudDatabase& database, platform::Clock& clock,
                             std::shared_ptr<platform::HttpClient> http, Options options)
    : m_database(database),
      m_http(std::move(http)), m_transport{m_http, &clock, std::move(options.vapidSubject),
                                           options.requestTimeoutSeconds}
{
}

WebPushSender::~WebPushSender() = default;

QCoro::Task<void> WebPushSender::loadDevices()
{
    // The only value read: whatever else the record carries is never downloaded.
    const platform::CloudResult<platform::CloudRecord> fetched =
        co_await m_database.fetchRecord(listRecordName, listKeys);
    // A missing record (unknownItem) means no browsers and counts as loaded. Any other error keeps
    // the previous list and leaves m_loaded as it was, so a send before any good load tries again.
    if (!fetched.isOk()) {
        const platform::CloudError& error = fetched.error();
        if (error.code == platform::CloudErrorCode::unknownItem) {
            m_devices.clear();
            m_loaded = true;
        } else {
            log.notice("browser list unavailable: %{public}s", error.description);
        }
        co_return;
    }
    // A record without the value reads as an empty list.
    const QString text = fetched.value().valueAs<QString>(listKey).value_or(QStringLiteral("[]"));
    std::vector<WebPushDevice> listed = decodeDevices(text);
    // Extra entries are dropped from the end: 40 listed gives leftOut 8 and keeps the first 32.
    const std::size_t leftOut = listed.size() > maxDevices ? listed.size() - maxDevices : 0;
    listed.resize(listed.size() - leftOut);
    std::vector<std::shared_ptr<const Subscription>> devices;
    for (WebPushDevice& device : listed)
        devices.push_back(std::make_shared<const Subscription>(std::move(device)));
    m_devices = std::move(devices);
    m_loaded = true;
    log.notice("%ld browser(s) for alerts", m_devices.size());
    if (leftOut > 0)
        log.notice("%ld browser(s) beyond the first %ld left out", leftOut, maxDevices);
}

QCoro::Task<void> WebPushSender::send(IncidentInfo incident)
{
    if (!m_loaded)
        co_await loadDevices();
    // The method also ends here when the load failed before any list was held.
    if (m_devices.empty())
        co_return;
    const std::optional<QByteArray> encoded = WebPushPayload::of(incident).encode();
    if (!encoded)
        co_return;
    const QByteArray payload = *encoded;

    // All browsers at once; each delivery ends on its own, and the send when all have.
    const platform::Completion allDelivered;
    // The counter starts at the device count, which is nonzero here. If it were zero, no delivery
    // would complete allDelivered and the wait would never end.
    const auto remaining = std::make_shared<std::size_t>(m_devices.size());
    for (const std::shared_ptr<const Subscription>& subscription : m_devices)
        deliverAndCount(m_transport, payload, subscription, remaining, allDelivered);
    co_await allDelivered.wait();
}

// Parameters are taken by value, so the coroutine frame owns them once send's loop has moved on.
QCoro::Task<> WebPushSender::deliverAndCount(Transport transport, QByteArray payload,
                                             std::shared_ptr<const Subscription> subscription,
                                             std::shared_ptr<std::size_t> remaining,
                                             platform::Completion allDelivered)
{
    co_await deliver(std::move(transport), std::move(payload), std::move(subscription));
    // Whichever delivery ends last completes allDelivered. Failed deliveries count too, because
    // deliver returns on its error paths as well.
    if (--*remaining == 0)
        allDelivered.complete();
}

QCoro::Task<> WebPushSender::deliver(Transport transport, QByteArray payload,
                                     std::shared_ptr<const Subscription> subscription)
{
    const QString label = subscription->label();
    // The clock is read here on the main thread. makeMessage gets copies and the shared
    // subscription, which stays alive while the pool works on it.
    const Result<PushMessage> message = co_await QtConcurrent::run(
        &WebPushSender::makeMessage, subscription, payload, transport.vapidSubject, transport.clock->now());
    if (!message.ok()) {
        log.error("browser alert failed: %{public}s", message.error().description);
        co_return;
    }
    // A released client ends the delivery without a log line.
    std::shared_ptr<platform::HttpClient> http = transport.http.lock();
    if (!http)
        co_return;

    // Its own end, whatever the service does: when it comes, the connection is dropped, and the
    // next alert to a service that stalled opens a new one.
    platform::HttpRequest request{"POST",
                                  subscription->endpoint,
                                  {{"Authorization", message.value().authorization},
                                   {"Content-Encoding", "aes128gcm"},
                                   {"Content-Type", "application/octet-stream"},
                                   {"TTL", "3600"},
                                   {"Urgency", "high"}},
                                  message.value().body};
    request.endAfterSeconds = transport.timeoutSeconds;
    auto sending = http->send(std::move(request));
    // The client may go while the service answers: the exchange then ends as closed.
    http.reset();
    const platform::HttpResponse response = co_await std::move(sending);

    if (response.answered()) {
        // Any 2xx status counts as delivered. Other statuses are logged as notices, not errors,
        // and are not retried.
        if (response.status >= 200 && response.status <= 299)
            log.notice("browser alerted (%{public}s)", label);
        else
            log.notice("push service answered %ld for %{public}s", response.status, label);
        co_return;
    }
    // The service gave no answer at all: a timeout is reported with the configured limit, anything
    // else with the client's error text.
    const QString reason = response.timedOut()
                               ? QStringLiteral("no answer within %1 s").arg(transport.timeoutSeconds)
                               : response.errorText;
    log.error("browser alert failed: %{public}s", reason);
}

// The method is static and takes copies, so the pool thread touches no state of the sender.
WebPushCrypto::Result<WebPushSender::PushMessage>
WebPushSender::makeMessage(std::shared_ptr<const Subscription> subscription, QByteArray payload,
                           QString vapidSubject, QDateTime now)
{
    return subscription->message(payload, vapidSubject, now);
}

std::vector<WebPushDevice> WebPushSender::decodeDevices(const QString& text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return {};
    std::vector<WebPushDevice> devices;
    // Elements are checked one at a time, so a bad entry drops only itself.
    for (const QJsonValue element : document.array()) {
        if (!element.isObject())
            continue;
        if (std::optional<WebPushDevice> device = WebPushDevice::fromJson(element.toObject()))
            devices.push_back(std::move(*device));
    }
    return devices;
}

std::vector<WebPushDevice> WebPushSender::devices() const
{
    std::vector<WebPushDevice> devices;
    // Copies of the devices as loaded, in list order, without their decoded keys.
    for (const std::shared_ptr<const Subscription>& subscription : m_devices)
        devices.push_back(subscription->device);
    return devices;
}

} // namespace vellomar
