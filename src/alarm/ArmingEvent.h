#pragma once

#include "alarm/Permission.h"
#include "alarm/TriggerKind.h"

#include <QString>

namespace vellomar {

// An input of the arming state machine, compared by value.
struct ArmingEvent {
    enum class Case {
        arm,
        ready,
        graceExpired,
        disarmRequested,
        disarmAuthed,
        disarmFailed,
        missingPermissions,
        trigger,
        codeEntryStarted
    };

    static ArmingEvent arm() { return ArmingEvent{Case::arm}; }
    static ArmingEvent ready() { return ArmingEvent{Case::ready}; }
    static ArmingEvent graceExpired() { return ArmingEvent{Case::graceExpired}; }
    static ArmingEvent disarmRequested() { return ArmingEvent{Case::disarmRequested}; }
    static ArmingEvent disarmAuthed() { return ArmingEvent{Case::disarmAuthed}; }
    static ArmingEvent disarmFailed() { return ArmingEvent{Case::disarmFailed}; }
    static ArmingEvent missingPermissions(PermissionSet p)
    {
        ArmingEvent event{Case::missingPermissions};
        event.permissions = std::move(p);
        return event;
    }
    static ArmingEvent trigger(TriggerKind k)
    {
        ArmingEvent event{Case::trigger};
        event.kind = k;
        return event;
    }
    static ArmingEvent codeEntryStarted(double window)
    {
        ArmingEvent event{Case::codeEntryStarted};
        event.window = window;
        return event;
    }

    explicit ArmingEvent(Case c) : is(c) {}

    Case is;
    PermissionSet permissions;            // missingPermissions
    TriggerKind kind = TriggerKind::wake; // trigger
    double window = 0;                    // codeEntryStarted, seconds

    bool operator==(const ArmingEvent& other) const;
    QString toString() const;
};

// Renders a permission set as "camera, touchID" in declaration order.
QString describe(const PermissionSet& permissions);

} // namespace vellomar
