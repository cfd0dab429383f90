/*
 * Defines the closed set of twelve effect cases that a machine transition can output, each a small
 * struct holding its own payload inside one variant. Values are built only through the static
 * factories, because the constructor is private. Equality compares the case first and then the
 * payload, which lets tests compare whole effect lists. Callers switch on the case through
 * value(), and ArmingEffects is the ordered list of effects a transition yields.
 */
#pragma once

#include "alarm/Permission.h"
#include "alarm/TriggerKind.h"

#include <QString>

#include <iosfwd>
#include <variant>
#include <vector>

namespace vellomar {

// An output of a transition, carried out in list order, compared by value. Each case carries
// only its own payload.
class ArmingEffect {
public:
    // Seconds are stored as given, with no check for zero or negative values.
    struct StartGraceTimer {
        double seconds;
        bool operator==(const StartGraceTimer&) const = default;
    };
    struct ExtendGraceTimer {
        double seconds;
        bool operator==(const ExtendGraceTimer&) const = default;
    };
    struct StartIncident {
        TriggerKind kind;
        bool operator==(const StartIncident&) const = default;
    };
    // Holds its own copy of the set.
    struct ReportMissingPermissions {
        PermissionSet permissions;
        bool operator==(const ReportMissingPermissions&) const = default;
    };
    struct RecordFalseAlarm {
        TriggerKind kind;
        bool operator==(const RecordFalseAlarm&) const = default;
    };
    // Cases without a payload still define ==, because the variant's == needs one for every
    // alternative.
    struct PrepareArming {
        bool operator==(const PrepareArming&) const = default;
    };
    struct StopTriggers {
        bool operator==(const StopTriggers&) const = default;
    };
    struct EngageInputLock {
        bool operator==(const EngageInputLock&) const = default;
    };
    struct ReleaseInputLock {
        bool operator==(const ReleaseInputLock&) const = default;
    };
    struct CancelGraceTimer {
        bool operator==(const CancelGraceTimer&) const = default;
    };
    struct StopIncident {
        bool operator==(const StopIncident&) const = default;
    };
    struct AuthenticateDisarm {
        bool operator==(const AuthenticateDisarm&) const = default;
    };
    using Value = std::variant<StartGraceTimer, ExtendGraceTimer, StartIncident, ReportMissingPermissions,
                               RecordFalseAlarm, PrepareArming, StopTriggers, EngageInputLock,
                               ReleaseInputLock, CancelGraceTimer, StopIncident, AuthenticateDisarm>;

    // These factories are the only way to build an effect.
    static ArmingEffect startGraceTimer(double s) { return ArmingEffect(StartGraceTimer{s}); }
    static ArmingEffect extendGraceTimer(double s) { return ArmingEffect(ExtendGraceTimer{s}); }
    static ArmingEffect startIncident(TriggerKind k) { return ArmingEffect(StartIncident{k}); }
    static ArmingEffect reportMissingPermissions(PermissionSet p)
    {
        return ArmingEffect(ReportMissingPermissions{std::move(p)});
    }
    static ArmingEffect recordFalseAlarm(TriggerKind k) { return ArmingEffect(RecordFalseAlarm{k}); }
    static ArmingEffect prepareArming() { return ArmingEffect(PrepareArming{}); }
    static ArmingEffect stopTriggers() { return ArmingEffect(StopTriggers{}); }
    static ArmingEffect engageInputLock() { return ArmingEffect(EngageInputLock{}); }
    static ArmingEffect releaseInputLock() { return ArmingEffect(ReleaseInputLock{}); }
    static ArmingEffect cancelGraceTimer() { return ArmingEffect(CancelGraceTimer{}); }
    static ArmingEffect stopIncident() { return ArmingEffect(StopIncident{}); }
    static ArmingEffect authenticateDisarm() { return ArmingEffect(AuthenticateDisarm{}); }

    // For std::visit or std::get_if; no Case enum is offered here.
    const Value& value() const { return m_value; }

    // Different cases are never equal. startGraceTimer(30) equals startGraceTimer(30) but not
    // startGraceTimer(20).
    bool operator==(const ArmingEffect& other) const = default;
    QString toString() const;

private:
    explicit ArmingEffect(Value value) : m_value(std::move(value)) {}

    Value m_value;
};

using ArmingEffects = std::vector<ArmingEffect>;

// Found by GoogleTest through argument-dependent lookup.
void PrintTo(const ArmingEffect& effect, std::ostream* os);

} // namespace vellomar
