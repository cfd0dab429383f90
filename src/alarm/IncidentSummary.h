#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace vellomar {

// The summary of one incident, saved as "incident.json" in the incident's folder when the
// incident starts. Identified by `id`, which also names the folder.
struct IncidentSummary {
    QString id;      // an upper-case UUID string
    QString trigger; // raw string of the TriggerKind that started the incident
    QDateTime triggeredAt;
    std::optional<int> batteryPercent; // absent on a machine without a battery
    bool onACPower = false;

    bool operator==(const IncidentSummary&) const = default;

    // Compact JSON, keys in the order above, "batteryPercent" left out when absent. Nothing when
    // the date cannot be written.
    std::optional<QByteArray> encoded() const;
    // Keys in any order, unknown keys ignored, "batteryPercent" missing or null for absent;
    // every other key required with its type, and the date in its one strict form.
    static std::optional<IncidentSummary> decode(const QByteArray& json);
};

} // namespace vellomar
