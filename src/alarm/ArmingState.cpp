#include "alarm/ArmingState.h"

namespace vellomar {

ArmingState ArmingState::disarming(const ArmingState& returnTo)
{
    ArmingState state(Case::disarming);
    state.m_returnTo = std::make_shared<const ArmingState>(returnTo);
    return state;
}

bool ArmingState::operator==(const ArmingState& other) const
{
    if (m_case != other.m_case)
        return false;
    switch (m_case) {
    case Case::grace:
    case Case::incident:
        return m_trigger == other.m_trigger;
    case Case::disarming:
        return *m_returnTo == *other.m_returnTo;
    default:
        return true;
    }
}

QString ArmingState::toString() const
{
    switch (m_case) {
    case Case::disarmed:
        return QStringLiteral("disarmed");
    case Case::arming:
        return QStringLiteral("arming");
    case Case::armed:
        return QStringLiteral("armed");
    case Case::grace:
        return QStringLiteral("grace(%1)").arg(rawValue(m_trigger));
    case Case::incident:
        return QStringLiteral("incident(%1)").arg(rawValue(m_trigger));
    case Case::disarming:
        return QStringLiteral("disarming(%1)").arg(m_returnTo->toString());
    }
    return {};
}

} // namespace vellomar
