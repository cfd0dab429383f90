#include "alarm/ArmingEffect.h"

#include "alarm/ArmingEvent.h"

namespace vellomar {

bool ArmingEffect::operator==(const ArmingEffect& other) const
{
    if (is != other.is)
        return false;
    switch (is) {
    case Case::startGraceTimer:
    case Case::extendGraceTimer:
        return seconds == other.seconds;
    case Case::startIncident:
    case Case::recordFalseAlarm:
        return kind == other.kind;
    case Case::reportMissingPermissions:
        return permissions == other.permissions;
    default:
        return true;
    }
}

QString ArmingEffect::toString() const
{
    switch (is) {
    case Case::startGraceTimer:
        return QStringLiteral("startGraceTimer(%1)").arg(seconds);
    case Case::extendGraceTimer:
        return QStringLiteral("extendGraceTimer(%1)").arg(seconds);
    case Case::startIncident:
        return QStringLiteral("startIncident(%1)").arg(rawValue(kind));
    case Case::reportMissingPermissions:
        return QStringLiteral("reportMissingPermissions(%1)").arg(describe(permissions));
    case Case::recordFalseAlarm:
        return QStringLiteral("recordFalseAlarm(%1)").arg(rawValue(kind));
    case Case::prepareArming:
        return QStringLiteral("prepareArming");
    case Case::stopTriggers:
        return QStringLiteral("stopTriggers");
    case Case::engageInputLock:
        return QStringLiteral("engageInputLock");
    case Case::releaseInputLock:
        return QStringLiteral("releaseInputLock");
    case Case::cancelGraceTimer:
        return QStringLiteral("cancelGraceTimer");
    case Case::stopIncident:
        return QStringLiteral("stopIncident");
    case Case::authenticateDisarm:
        return QStringLiteral("authenticateDisarm");
    }
    return {};
}

} // namespace vellomar
