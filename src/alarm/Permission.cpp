/*
 * Maps each permission to its stable raw string, its translated title and detail, and a fragment
 * that points a help page at the matching settings section. allPermissions fixes both the order
 * and the members that permissionFromRawValue searches and shownPermissions returns.
 */
#include "alarm/Permission.h"

#include <QCoreApplication>

namespace vellomar {

namespace {
// A permission left out of this array is never found by permissionFromRawValue and never shown,
// even though the switches below handle it.
constexpr Permission allPermissions[] = {Permission::camera,        Permission::inputMonitoring,
                                         Permission::accessibility, Permission::touchID,
                                         Permission::iCloud,        Permission::location};
}

QString rawValue(Permission permission)
{
    switch (permission) {
    case Permission::camera:
        return QStringLiteral("camera");
    case Permission::inputMonitoring:
        return QStringLiteral("inputMonitoring");
    case Permission::accessibility:
        return QStringLiteral("accessibility");
    case Permission::touchID:
        return QStringLiteral("touchID");
    case Permission::iCloud:
        return QStringLiteral("iCloud");
    case Permission::location:
        return QStringLiteral("location");
    }
    // Reached only for a value outside the enumerators.
    return {};
}

std::optional<Permission> permissionFromRawValue(const QString& raw)
{
    // Linear search over the six raw strings; an unknown string gives nothing.
    for (Permission permission : allPermissions) {
        if (rawValue(permission) == raw)
            return permission;
    }
    return std::nullopt;
}

QString permissionTitle(Permission permission)
{
    switch (permission) {
    case Permission::camera:
        // Every string here uses the context "Permission", and each call translates into the
        // current language.
        return QCoreApplication::translate("Permission", "Camera");
    case Permission::inputMonitoring:
        return QCoreApplication::translate("Permission", "Input Monitoring");
    case Permission::accessibility:
        return QCoreApplication::translate("Permission", "Accessibility");
    case Permission::touchID:
        return QCoreApplication::translate("Permission", "Fingerprint or password");
    case Permission::iCloud:
        return QCoreApplication::translate("Permission", "Your cloud");
    case Permission::location:
        return QCoreApplication::translate("Permission", "Location");
    }
    return {};
}

QString permissionDetail(Permission permission)
{
    switch (permission) {
    case Permission::camera:
        return QCoreApplication::translate("Permission", "Photograph whoever is at this computer");
    case Permission::inputMonitoring:
        return QCoreApplication::translate("Permission", "Notice keyboard and touchpad use");
    case Permission::accessibility:
        return QCoreApplication::translate("Permission", "Lock keyboard and touchpad when armed");
    case Permission::touchID:
        return QCoreApplication::translate("Permission", "Disarm while the keyboard is locked");
    case Permission::iCloud:
        return QCoreApplication::translate("Permission", "Send evidence to your phone");
    case Permission::location:
        return QCoreApplication::translate("Permission", "Rough location on incidents (optional)");
    }
    return {};
}

QString permissionSettingsAnchor(Permission permission)
{
    switch (permission) {
    case Permission::camera:
        return QStringLiteral("Privacy_Camera");
    case Permission::inputMonitoring:
        return QStringLiteral("Privacy_ListenEvent");
    case Permission::accessibility:
        return QStringLiteral("Privacy_Accessibility");
    case Permission::touchID:
        return QStringLiteral("TouchID_Password");
    case Permission::iCloud:
        return QStringLiteral("Cloud_Account");
    case Permission::location:
        return QStringLiteral("Privacy_LocationServices");
    }
    return {};
}

QUrl permissionSettingsURL(Permission permission, const QUrl& helpPage)
{
    QUrl url = helpPage;
    // Replaces any fragment the help page already has: a page ending in "#old" gets
    // "#Privacy_Camera" for the camera.
    url.setFragment(permissionSettingsAnchor(permission));
    return url;
}

const std::vector<Permission>& shownPermissions()
{
    // Built once on the first call, in the array's order, and shared by every caller.
    static const std::vector<Permission> shown(std::begin(allPermissions), std::end(allPermissions));
    return shown;
}

} // namespace vellomar
