#pragma once

#include "remote/IncidentInfo.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace vellomar {

// What a browser receives about an incident, once decrypted.
struct WebPushPayload {
    int v = 1;
    QString type = QStringLiteral("incident");
    QString trigger;  // "wake", "input" or "power"
    qint64 at = 0;    // triggeredAt in whole milliseconds since 1970
    QString incident; // the incident's id
    QString device;   // the computer's name

    static WebPushPayload of(const IncidentInfo& incident);

    // One compact JSON object in UTF-8, its members in the order above.
    std::optional<QByteArray> encode() const;

    bool operator==(const WebPushPayload&) const = default;
};

} // namespace vellomar
