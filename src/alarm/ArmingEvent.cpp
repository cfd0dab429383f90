/*
 * Renders events and permission sets as text, and checks at compile time that the Case enum lines
 * up with the variant.
 */
#include "alarm/ArmingEvent.h"

#include "platform/Overloaded.h"

#include <QStringList>

#include <ostream>

namespace vellomar {

// Checks that codeEntryStarted's index names CodeEntryStarted. Moving the last alternative fails
// to compile, but swapping two earlier ones does not.
static_assert(
    std::is_same_v<std::variant_alternative_t<int(ArmingEvent::Case::codeEntryStarted), ArmingEvent::Value>,
                   ArmingEvent::CodeEntryStarted>);

// An empty set gives an empty string.
QString describe(const PermissionSet& permissions)
{
    QStringList names;
    for (Permission p : permissions)
        names << rawValue(p);
    return names.join(QStringLiteral(", "));
}

QString ArmingEvent::toString() const
{
    // As with effects, every alternative needs a lambda here. codeEntryStarted(15) renders as
    // "codeEntryStarted(15)".
    return std::visit(
        Overloaded{
            [](const Arm&) { return QStringLiteral("arm"); },
            [](const Ready&) { return QStringLiteral("ready"); },
            [](const GraceExpired&) { return QStringLiteral("graceExpired"); },
            [](const DisarmRequested&) { return QStringLiteral("disarmRequested"); },
            [](const DisarmAuthed&) { return QStringLiteral("disarmAuthed"); },
            [](const DisarmFailed&) { return QStringLiteral("disarmFailed"); },
            [](const MissingPermissions& e) {
                return QStringLiteral("missingPermissions(%1)").arg(describe(e.permissions));
            },
            [](const Trigger& e) { return QStringLiteral("trigger(%1)").arg(rawValue(e.kind)); },
            [](const CodeEntryStarted& e) { return QStringLiteral("codeEntryStarted(%1)").arg(e.window); },
        },
        m_value);
}

void PrintTo(const ArmingEvent& event, std::ostream* os)
{
    *os << event.toString().toStdString();
}

} // namespace vellomar
