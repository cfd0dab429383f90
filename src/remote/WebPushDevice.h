#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace vellomar {

// One browser subscribed to alerts, as the browser list holds it.
struct WebPushDevice {
    QString id;                   // the subscription's identifier; not used here
    QString endpoint;             // where the browser's push service takes the message
    QString p256dh;               // base64url of the browser's P-256 public key (uncompressed point)
    QString auth;                 // base64url of the subscription's authentication secret
    QString vapidPrivate;         // base64url of the raw P-256 key that signs this subscription's tokens
    std::optional<QString> label; // a name for the log

    // From one element of the list: every required member must be a string, "label" a string,
    // null or missing; other members are ignored. Absent when the object does not qualify.
    static std::optional<WebPushDevice> fromJson(const QJsonObject& object);

    bool operator==(const WebPushDevice&) const = default;
};

} // namespace vellomar
