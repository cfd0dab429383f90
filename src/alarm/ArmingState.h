#pragma once

#include "alarm/TriggerKind.h"

#include <QString>

#include <memory>

namespace vellomar {

// The alarm's state, compared by value.
class ArmingState {
public:
    enum class Case { disarmed, arming, armed, grace, incident, disarming };

    static ArmingState disarmed() { return ArmingState(Case::disarmed); }
    static ArmingState arming() { return ArmingState(Case::arming); }
    static ArmingState armed() { return ArmingState(Case::armed); }
    static ArmingState grace(TriggerKind trigger) { return ArmingState(Case::grace, trigger); }
    static ArmingState incident(TriggerKind trigger) { return ArmingState(Case::incident, trigger); }
    // `returnTo` is where a failed authentication goes back to: armed, grace(k) or incident(k).
    static ArmingState disarming(const ArmingState& returnTo);

    Case is() const { return m_case; }
    // The trigger of a grace or incident state.
    TriggerKind trigger() const { return m_trigger; }
    // The return state of a disarming state.
    const ArmingState& returnTo() const { return *m_returnTo; }

    bool operator==(const ArmingState& other) const;

    // The case name, with the payload in parentheses: "grace(input)", "disarming(armed)".
    QString toString() const;

private:
    explicit ArmingState(Case c, TriggerKind trigger = TriggerKind::wake) : m_case(c), m_trigger(trigger) {}

    Case m_case;
    TriggerKind m_trigger;
    std::shared_ptr<const ArmingState> m_returnTo;
};

} // namespace vellomar
