/*
 * Turns an incident into the JSON body a browser decrypts. `of` copies the incident's fields, and
 * `encode` writes them with fixed member names in a fixed order.
 */
#include "remote/WebPushPayload.h"

#include "alarm/LocalJsonFile.h"

namespace vellomar {

WebPushPayload WebPushPayload::of(const IncidentInfo& incident)
{
    WebPushPayload payload;
    payload.trigger = rawValue(incident.trigger);
    // Milliseconds since the epoch, so a time 1.5 s after it becomes 1500.
    payload.at = incident.triggeredAt.toMSecsSinceEpoch();
    payload.incident = incident.id;
    payload.device = incident.deviceName;
    return payload;
}

std::optional<QByteArray> WebPushPayload::encode() const
{
    // An absent result from the helper passes straight through; send then delivers nothing for
    // this incident.
    return encodeOrderedJsonObject({{QStringLiteral("v"), v},
                                    {QStringLiteral("type"), type},
                                    {QStringLiteral("trigger"), trigger},
                                    {QStringLiteral("at"), at},
                                    {QStringLiteral("incident"), incident},
                                    {QStringLiteral("device"), device}});
}

} // namespace vellomar
