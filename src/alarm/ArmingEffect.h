#pragma once

#include "alarm/Permission.h"
#include "alarm/TriggerKind.h"

#include <QString>

#include <vector>

namespace vellomar {

// An output of a transition, carried out in list order, compared by value.
struct ArmingEffect {
    enum class Case {
        startGraceTimer,
        extendGraceTimer,
        startIncident,
        reportMissingPermissions,
        recordFalseAlarm,
        prepareArming,
        stopTriggers,
        engageInputLock,
        releaseInputLock,
        cancelGraceTimer,
        stopIncident,
        authenticateDisarm
    };

    static ArmingEffect startGraceTimer(double s) { return withSeconds(Case::startGraceTimer, s); }
    static ArmingEffect extendGraceTimer(double s) { return withSeconds(Case::extendGraceTimer, s); }
    static ArmingEffect startIncident(TriggerKind k) { return withKind(Case::startIncident, k); }
    static ArmingEffect reportMissingPermissions(PermissionSet p)
    {
        ArmingEffect effect{Case::reportMissingPermissions};
        effect.permissions = std::move(p);
        return effect;
    }
    static ArmingEffect recordFalseAlarm(TriggerKind k) { return withKind(Case::recordFalseAlarm, k); }
    static ArmingEffect prepareArming() { return ArmingEffect{Case::prepareArming}; }
    static ArmingEffect stopTriggers() { return ArmingEffect{Case::stopTriggers}; }
    static ArmingEffect engageInputLock() { return ArmingEffect{Case::engageInputLock}; }
    static ArmingEffect releaseInputLock() { return ArmingEffect{Case::releaseInputLock}; }
    static ArmingEffect cancelGraceTimer() { return ArmingEffect{Case::cancelGraceTimer}; }
    static ArmingEffect stopIncident() { return ArmingEffect{Case::stopIncident}; }
    static ArmingEffect authenticateDisarm() { return ArmingEffect{Case::authenticateDisarm}; }

    explicit ArmingEffect(Case c) : is(c) {}

    Case is;
    double seconds = 0;                   // startGraceTimer, extendGraceTimer
    TriggerKind kind = TriggerKind::wake; // startIncident, recordFalseAlarm
    PermissionSet permissions;            // reportMissingPermissions

    bool operator==(const ArmingEffect& other) const;
    QString toString() const;

private:
    static ArmingEffect withSeconds(Case c, double s)
    {
        ArmingEffect effect{c};
        effect.seconds = s;
        return effect;
    }
    static ArmingEffect withKind(Case c, TriggerKind k)
    {
        ArmingEffect effect{c};
        effect.kind = k;
        return effect;
    }
};

using ArmingEffects = std::vector<ArmingEffect>;

} // namespace vellomar
