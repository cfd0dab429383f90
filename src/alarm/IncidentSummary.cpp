/*
 * Turns an incident summary into its JSON file content and back, using the shared ordered-object
 * writer and the strict internet date form for triggeredAt.
 */
#include "alarm/IncidentSummary.h"

#include "alarm/InternetDate.h"
#include "alarm/LocalJsonFile.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <limits>

namespace vellomar {

namespace {

const QString idKey = QStringLiteral("id");
const QString triggerKey = QStringLiteral("trigger");
const QString triggeredAtKey = QStringLiteral("triggeredAt");
const QString batteryPercentKey = QStringLiteral("batteryPercent");
const QString onACPowerKey = QStringLiteral("onACPower");

// A JSON number that is a whole number within int's range.
std::optional<int> wholeNumber(const QJsonValue& value)
{
    // Example: 42 and 42.0 give 42; 42.5, NaN, infinity and 3e9 give nothing.
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (number != std::trunc(number) || number < std::numeric_limits<int>::min() ||
        number > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(number);
}

} // namespace

std::optional<QByteArray> IncidentSummary::encoded() const
{
    const auto date = encodeInternetDate(triggeredAt);
    if (!date)
        return std::nullopt;
    // Written in the struct's key order; batteryPercent is added only when known, onACPower
    // always.
    JsonMembers members{{idKey, id}, {triggerKey, trigger}, {triggeredAtKey, *date}};
    if (batteryPercent)
        members.emplace_back(batteryPercentKey, *batteryPercent);
    members.emplace_back(onACPowerKey, onACPower);
    return encodeOrderedJsonObject(members);
}

std::optional<IncidentSummary> IncidentSummary::decode(const QByteArray& json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();

    const QJsonValue id = object.value(idKey);
    const QJsonValue trigger = object.value(triggerKey);
    const QJsonValue onACPower = object.value(onACPowerKey);
    // A missing or non-string date reads as text that cannot match the strict 20-character form,
    // so it fails like a malformed one.
    const auto triggeredAt = decodeInternetDate(object.value(triggeredAtKey).toString());
    if (!id.isString() || !trigger.isString() || !onACPower.isBool() || !triggeredAt)
        return std::nullopt;

    IncidentSummary summary{id.toString(), trigger.toString(), *triggeredAt, std::nullopt,
                            onACPower.toBool()};
    const QJsonValue batteryPercent = object.value(batteryPercentKey);
    // Missing and null both mean no battery; any other value must be a whole number, or the whole
    // summary is rejected.
    if (!batteryPercent.isUndefined() && !batteryPercent.isNull()) {
        summary.batteryPercent = wholeNumber(batteryPercent);
        if (!summary.batteryPercent)
            return std::nullopt;
    }
    return summary;
}

} // namespace vellomar
