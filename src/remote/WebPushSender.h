#pragma once

#include "alarm/BrowserListLoader.h"
#include "platform/Clock.h"
#include "platform/CloudDatabase.h"
#include "platform/Completion.h"
#include "platform/HttpClient.h"
#include "remote/BrowserAlertSender.h"
#include "remote/WebPushCrypto.h"
#include "remote/WebPushDevice.h"

#include <memory>
#include <vector>

namespace vellomar {

// Alerts the owner's subscribed browsers: loads their list from the cloud record
// "web-push-devices" and posts one encrypted, VAPID-signed Web Push message to every browser's
// push service at once, through `http`. Runs on the main thread one step at a time, interleaving at
// every await; the message crypto runs on the thread pool.
class WebPushSender final : public BrowserListLoader, public BrowserAlertSender {
public:
    struct Options {
        // "mailto:" and the operator's contact address, sent in every VAPID token.
        QString vapidSubject;
        // Each push request ends this long after it is posted, whatever the service sends
        // meanwhile.
        double requestTimeoutSeconds = 15;
    };

    // The most browsers alerted; the phone's web app registers a handful, and every browser
    // costs one request per alert.
    static constexpr std::size_t maxDevices = 32;

    WebPushSender(platform::CloudDatabase& database, platform::Clock& clock,
                  std::shared_ptr<platform::HttpClient> http, Options options);
    ~WebPushSender() override;

    // Replaces the list when the record is read, or found missing (no browsers); keeps it when
    // the database cannot be reached. Takes the first maxDevices browsers of a longer list and
    // logs how many were left out. Never fails to the caller.
    QCoro::Task<void> loadDevices() override;
    // Loads the list first unless a load has ended well; returns when every delivery has ended.
    QCoro::Task<void> send(IncidentInfo incident) override;

    // The browsers of a list text, in its order; an element that does not qualify is skipped,
    // and a text that is not a JSON array gives none.
    static std::vector<WebPushDevice> decodeDevices(const QString& text);

    std::vector<WebPushDevice> devices() const;
    bool isLoaded() const { return m_loaded; }

private:
    // A browser with its keys decoded and parsed once, when the list is loaded.
    struct Subscription;
    // The parts of one push request that depend on the message.
    struct PushMessage {
        QByteArray authorization;
        QByteArray body;
    };
    // The message for one browser; runs on the thread pool.
    static WebPushCrypto::Result<PushMessage> makeMessage(std::shared_ptr<const Subscription> subscription,
                                                          QByteArray payload, QString vapidSubject,
                                                          QDateTime now);
    // What every delivery of the sender shares; a delivery that outlives the client sends nothing.
    struct Transport {
        std::weak_ptr<platform::HttpClient> http;
        platform::Clock* clock;
        QString vapidSubject;
        double timeoutSeconds;
    };

    static QCoro::Task<> deliver(Transport transport, QByteArray payload,
                                 std::shared_ptr<const Subscription> subscription);
    static QCoro::Task<> deliverAndCount(Transport transport, QByteArray payload,
                                         std::shared_ptr<const Subscription> subscription,
                                         std::shared_ptr<std::size_t> remaining,
                                         platform::Completion allDelivered);

    platform::CloudDatabase& m_database;
    std::shared_ptr<platform::HttpClient> m_http;
    Transport m_transport;
    std::vector<std::shared_ptr<const Subscription>> m_devices;
    bool m_loaded = false;
};

} // namespace vellomar
