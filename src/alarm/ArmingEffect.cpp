/*
 * Renders effects as text for logs and test output. PrintTo is the hook that GoogleTest uses to
 * print values in failure messages.
 */
#include "alarm/ArmingEffect.h"

#include "alarm/ArmingEvent.h"
#include "platform/Overloaded.h"

#include <ostream>

namespace vellomar {

QString ArmingEffect::toString() const
{
    // Overloaded needs a lambda for every alternative, so adding a case to Value without one here
    // fails to compile. startGraceTimer(30) renders as "startGraceTimer(30)", and
    // reportMissingPermissions with camera and Touch ID renders as
    // "reportMissingPermissions(camera, touchID)".
    return std::visit(
        Overloaded{
            [](const StartGraceTimer& e) { return QStringLiteral("startGraceTimer(%1)").arg(e.seconds); },
            [](const ExtendGraceTimer& e) { return QStringLiteral("extendGraceTimer(%1)").arg(e.seconds); },
            [](const StartIncident& e) { return QStringLiteral("startIncident(%1)").arg(rawValue(e.kind)); },
            [](const ReportMissingPermissions& e) {
                return QStringLiteral("reportMissingPermissions(%1)").arg(describe(e.permissions));
            },
            [](const RecordFalseAlarm& e) {
                return QStringLiteral("recordFalseAlarm(%1)").arg(rawValue(e.kind));
            },
            [](const PrepareArming&) { return QStringLiteral("prepareArming"); },
            [](const StopTriggers&) { return QStringLiteral("stopTriggers"); },
            [](const EngageInputLock&) { return QStringLiteral("engageInputLock"); },
            [](const ReleaseInputLock&) { return QStringLiteral("releaseInputLock"); },
            [](const CancelGraceTimer&) { return QStringLiteral("cancelGraceTimer"); },
            [](const StopIncident&) { return QStringLiteral("stopIncident"); },
            [](const AuthenticateDisarm&) { return QStringLiteral("authenticateDisarm"); },
        },
        m_value);
}

void PrintTo(const ArmingEffect& effect, std::ostream* os)
{
    *os << effect.toString().toStdString();
}

} // namespace vellomar
