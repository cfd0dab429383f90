#pragma once

#include "alarm/TriggerKind.h"

#include <QString>

#include <iosfwd>
#include <memory>
#include <variant>

namespace vellomar {

// The alarm's state, compared by value. Each case carries only its own payload.
class ArmingState {
public:
    struct Disarmed {
        bool operator==(const Disarmed&) const = default;
    };
    struct Arming {
        bool operator==(const Arming&) const = default;
    };
    struct Armed {
        bool operator==(const Armed&) const = default;
    };
    struct Grace {
        TriggerKind trigger;
        bool operator==(const Grace&) const = default;
    };
    struct Incident {
        TriggerKind trigger;
        bool operator==(const Incident&) const = default;
    };
    // Authentication is pending; `returnTo` is where a failure goes back to: armed, grace(k) or
    // incident(k).
    struct Disarming {
        std::shared_ptr<const ArmingState> returnTo;
        bool operator==(const Disarming& other) const { return *returnTo == *other.returnTo; }
    };
    using Value = std::variant<Disarmed, Arming, Armed, Grace, Incident, Disarming>;
    // In the order of Value's alternatives.
    enum class Case { disarmed, arming, armed, grace, incident, disarming };

    static ArmingState disarmed() { return ArmingState(Disarmed{}); }
    static ArmingState arming() { return ArmingState(Arming{}); }
    static ArmingState armed() { return ArmingState(Armed{}); }
    static ArmingState grace(TriggerKind trigger) { return ArmingState(Grace{trigger}); }
    static ArmingState incident(TriggerKind trigger) { return ArmingState(Incident{trigger}); }
    static ArmingState disarming(const ArmingState& returnTo)
    {
        return ArmingState(Disarming{std::make_shared<const ArmingState>(returnTo)});
    }

    Case is() const { return Case(m_value.index()); }
    const Value& value() const { return m_value; }
    // The trigger of a grace or incident state; throws std::bad_variant_access in any other.
    TriggerKind trigger() const;
    // The return state of a disarming state; throws std::bad_variant_access in any other.
    const ArmingState& returnTo() const { return *std::get<Disarming>(m_value).returnTo; }

    bool operator==(const ArmingState& other) const = default;

    // The case name, with the payload in parentheses: "grace(input)", "disarming(armed)".
    QString toString() const;

private:
    explicit ArmingState(Value value) : m_value(std::move(value)) {}

    Value m_value;
};

void PrintTo(const ArmingState& state, std::ostream* os);

} // namespace vellomar
