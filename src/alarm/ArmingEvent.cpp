#include "alarm/ArmingEvent.h"

#include <QStringList>

namespace vellomar {

bool ArmingEvent::operator==(const ArmingEvent& other) const
{
    if (is != other.is)
        return false;
    switch (is) {
    case Case::missingPermissions:
        return permissions == other.permissions;
    case Case::trigger:
        return kind == other.kind;
    case Case::codeEntryStarted:
        return window == other.window;
    default:
        return true;
    }
}

QString describe(const PermissionSet& permissions)
{
    QStringList names;
    for (Permission p : permissions)
        names << rawValue(p);
    return names.join(QStringLiteral(", "));
}

QString ArmingEvent::toString() const
{
    switch (is) {
    case Case::arm:
        return QStringLiteral("arm");
    case Case::ready:
        return QStringLiteral("ready");
    case Case::graceExpired:
        return QStringLiteral("graceExpired");
    case Case::disarmRequested:
        return QStringLiteral("disarmRequested");
    case Case::disarmAuthed:
        return QStringLiteral("disarmAuthed");
    case Case::disarmFailed:
        return QStringLiteral("disarmFailed");
    case Case::missingPermissions:
        return QStringLiteral("missingPermissions(%1)").arg(describe(permissions));
    case Case::trigger:
        return QStringLiteral("trigger(%1)").arg(rawValue(kind));
    case Case::codeEntryStarted:
        return QStringLiteral("codeEntryStarted(%1)").arg(window);
    }
    return {};
}

} // namespace vellomar
