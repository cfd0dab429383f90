#pragma once

#include "alarm/PowerStatus.h"
#include "alarm/TriggerKind.h"

#include <QDateTime>
#include <QString>

namespace vellomar {

// The identity of a running incident, made when it starts and handed to every upload.
struct IncidentInfo {
    QString id; // an upper-case UUID; the name of the incident's cloud record
    TriggerKind trigger = TriggerKind::input;
    QDateTime triggeredAt; // when the grace period ran out, not when the trigger fired
    QString deviceName;
    PowerStatus power; // at the incident's start

    bool operator==(const IncidentInfo&) const = default;
};

} // namespace vellomar
