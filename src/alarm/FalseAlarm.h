#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace vellomar {

// One trigger that the owner disarmed during the grace period.
struct FalseAlarm {
    QString trigger; // raw string of the TriggerKind that started the grace period
    QDateTime at;    // when the owner disarmed
    double secondsIntoGrace = 0;

    bool operator==(const FalseAlarm&) const = default;

    // The false-alarm file's content: a compact JSON array of objects with the keys "trigger",
    // "at" and "secondsIntoGrace" in that order. Nothing when a date or a number cannot be written.
    static std::optional<QByteArray> encodeList(const std::vector<FalseAlarm>& alarms);
    // Keys in any order, unknown keys ignored, all three required; one bad element makes the
    // whole list unreadable.
    static std::optional<std::vector<FalseAlarm>> decodeList(const QByteArray& json);
};

} // namespace vellomar
