/*
 * Gives the state's trigger and its text form, and checks at compile time that Case lines up with
 * the variant.
 */
#include "alarm/ArmingState.h"

#include "platform/Overloaded.h"

#include <ostream>

namespace vellomar {

// Checks only the last alternative, so a reordering that moves disarming fails to compile.
static_assert(
    std::is_same_v<std::variant_alternative_t<int(ArmingState::Case::disarming), ArmingState::Value>,
                   ArmingState::Disarming>);

// An incident is tried first. Any state other than grace then makes std::get throw.
TriggerKind ArmingState::trigger() const
{
    if (const auto* incident = std::get_if<Incident>(&m_value))
        return incident->trigger;
    return std::get<Grace>(m_value).trigger;
}

QString ArmingState::toString() const
{
    // Disarming recurses into its return state, giving "disarming(grace(input))".
    return std::visit(
        Overloaded{
            [](const Disarmed&) { return QStringLiteral("disarmed"); },
            [](const Arming&) { return QStringLiteral("arming"); },
            [](const Armed&) { return QStringLiteral("armed"); },
            [](const Grace& s) { return QStringLiteral("grace(%1)").arg(rawValue(s.trigger)); },
            [](const Incident& s) { return QStringLiteral("incident(%1)").arg(rawValue(s.trigger)); },
            [](const Disarming& s) { return QStringLiteral("disarming(%1)").arg(s.returnTo->toString()); },
        },
        m_value);
}

void PrintTo(const ArmingState& state, std::ostream* os)
{
    *os << state.toString().toStdString();
}

} // namespace vellomar
