/*
 * Builds a WebPushDevice from one JSON object of the browser list. A table pairs each required key
 * with the field it fills, so all five share one check. The optional label is handled after them.
 */
#include "remote/WebPushDevice.h"

namespace vellomar {

std::optional<WebPushDevice> WebPushDevice::fromJson(const QJsonObject& object)
{
    WebPushDevice device;
    const std::pair<QLatin1String, QString*> required[] = {
        {QLatin1String("id"), &device.id},
        {QLatin1String("endpoint"), &device.endpoint},
        {QLatin1String("p256dh"), &device.p256dh},
        {QLatin1String("auth"), &device.auth},
        {QLatin1String("vapidPrivate"), &device.vapidPrivate},
    };
    // The first required member that is missing or not a string rejects the whole object, and the
    // partly filled device is dropped.
    for (const auto& [key, field] : required) {
        const QJsonValue value = object.value(key);
        if (!value.isString())
            return std::nullopt;
        *field = value.toString();
    }
    const QJsonValue label = object.value(QLatin1String("label"));
    // A null or missing label leaves it absent; any other non-string type rejects the object.
    if (label.isString())
        device.label = label.toString();
    else if (!label.isUndefined() && !label.isNull())
        return std::nullopt;
    return device;
}

} // namespace vellomar
