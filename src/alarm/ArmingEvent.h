/*
 * Defines the machine's nine input cases as payload structs inside one variant. Events are built
 * only through the static factories. is() maps the variant index to Case, so the order of the enum
 * and of Value must match. Equality compares the case and then the payload.
 */
#pragma once

#include "alarm/Permission.h"
#include "alarm/TriggerKind.h"

#include <QString>

#include <iosfwd>
#include <variant>

namespace vellomar {

// An input of the arming state machine, compared by value. Each case carries only its own
// payload.
class ArmingEvent {
public:
    struct Arm {
        bool operator==(const Arm&) const = default;
    };
    struct Ready {
        bool operator==(const Ready&) const = default;
    };
    struct GraceExpired {
        bool operator==(const GraceExpired&) const = default;
    };
    struct DisarmRequested {
        bool operator==(const DisarmRequested&) const = default;
    };
    struct DisarmAuthed {
        bool operator==(const DisarmAuthed&) const = default;
    };
    struct DisarmFailed {
        bool operator==(const DisarmFailed&) const = default;
    };
    // Reports which permissions stopped arming.
    struct MissingPermissions {
        PermissionSet permissions;
        bool operator==(const MissingPermissions&) const = default;
    };
    // This is ArmingEvent::Trigger, an event carrying only a kind; the Trigger objects that the
    // controller starts are a separate type.
    struct Trigger {
        TriggerKind kind;
        bool operator==(const Trigger&) const = default;
    };
    struct CodeEntryStarted {
        double window; // seconds
        bool operator==(const CodeEntryStarted&) const = default;
    };
    using Value = std::variant<Arm, Ready, GraceExpired, DisarmRequested, DisarmAuthed, DisarmFailed,
                               MissingPermissions, Trigger, CodeEntryStarted>;
    // In the order of Value's alternatives.
    enum class Case {
        // Case values must follow Value's order, because is() casts the variant index directly.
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

    static ArmingEvent arm() { return ArmingEvent(Arm{}); }
    static ArmingEvent ready() { return ArmingEvent(Ready{}); }
    static ArmingEvent graceExpired() { return ArmingEvent(GraceExpired{}); }
    static ArmingEvent disarmRequested() { return ArmingEvent(DisarmRequested{}); }
    static ArmingEvent disarmAuthed() { return ArmingEvent(DisarmAuthed{}); }
    static ArmingEvent disarmFailed() { return ArmingEvent(DisarmFailed{}); }
    static ArmingEvent missingPermissions(PermissionSet p)
    {
        return ArmingEvent(MissingPermissions{std::move(p)});
    }
    static ArmingEvent trigger(TriggerKind k) { return ArmingEvent(Trigger{k}); }
    // The window is passed through unchecked; the controller sends only positive values.
    static ArmingEvent codeEntryStarted(double window) { return ArmingEvent(CodeEntryStarted{window}); }

    // Correct only while Case and Value list their alternatives in the same order.
    Case is() const { return Case(m_value.index()); }
    const Value& value() const { return m_value; }

    // Two trigger events are equal only when their kinds are equal.
    bool operator==(const ArmingEvent& other) const = default;
    QString toString() const;

private:
    explicit ArmingEvent(Value value) : m_value(std::move(value)) {}

    Value m_value;
};

void PrintTo(const ArmingEvent& event, std::ostream* os);

// Renders a permission set as "camera, touchID" in declaration order.
QString describe(const PermissionSet& permissions);

} // namespace vellomar
