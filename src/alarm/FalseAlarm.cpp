/*
 * Encodes and decodes a list of false alarms as a JSON array of objects keyed trigger, at and
 * secondsIntoGrace, with the date in internet form.
 */
#include "alarm/FalseAlarm.h"

#include "alarm/InternetDate.h"
#include "alarm/LocalJsonFile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace vellomar {

namespace {
const QString triggerKey = QStringLiteral("trigger");
const QString atKey = QStringLiteral("at");
const QString secondsIntoGraceKey = QStringLiteral("secondsIntoGrace");
} // namespace

std::optional<QByteArray> FalseAlarm::encodeList(const std::vector<FalseAlarm>& alarms)
{
    // Built by hand so each object keeps the key order of encodeOrderedJsonObject. A date or
    // object that fails to encode fails the whole list, and an empty list gives "[]".
    QByteArray json("[");
    for (const FalseAlarm& alarm : alarms) {
        const auto at = encodeInternetDate(alarm.at);
        if (!at)
            return std::nullopt;
        const auto object = encodeOrderedJsonObject(
            {{triggerKey, alarm.trigger}, {atKey, *at}, {secondsIntoGraceKey, alarm.secondsIntoGrace}});
        if (!object)
            return std::nullopt;
        // Anything past the opening bracket means an object was already written, so the comma goes
        // before every object but the first.
        if (json.size() > 1)
            json += ',';
        json += *object;
    }
    json += ']';
    return json;
}

std::optional<std::vector<FalseAlarm>> FalseAlarm::decodeList(const QByteArray& json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isArray())
        return std::nullopt;
    const QJsonArray array = document.array();
    std::vector<FalseAlarm> alarms;
    alarms.reserve(array.size());
    for (const QJsonValue& element : array) {
        const QJsonObject object = element.toObject();
        const QJsonValue trigger = object.value(triggerKey);
        const QJsonValue seconds = object.value(secondsIntoGraceKey);
        const auto at = decodeInternetDate(object.value(atKey).toString());
        // One malformed element rejects the whole list. A non-object element reads as an empty
        // object, so the isObject test also covers it, and secondsIntoGrace must be a JSON number.
        if (!element.isObject() || !trigger.isString() || !seconds.isDouble() || !at)
            return std::nullopt;
        alarms.push_back({trigger.toString(), *at, seconds.toDouble()});
    }
    return alarms;
}

} // namespace vellomar
