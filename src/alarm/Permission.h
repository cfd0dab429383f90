#pragma once

#include <QString>
#include <QUrl>

#include <optional>
#include <set>
#include <vector>

namespace vellomar {

// A grant the alarm depends on; identified by its raw string, never persisted.
enum class Permission { camera, inputMonitoring, accessibility, touchID, iCloud, location };

using PermissionSet = std::set<Permission>;

QString rawValue(Permission permission);
std::optional<Permission> permissionFromRawValue(const QString& raw);

QString permissionTitle(Permission permission);
QString permissionDetail(Permission permission);

// The anchor of the permission's section on the permission help page.
QString permissionSettingsAnchor(Permission permission);
// Where the owner grants the permission: the help page (PermissionHelpPage) at the
// permission's anchor.
QUrl permissionSettingsURL(Permission permission, const QUrl& helpPage);

// The permissions the panel shows as rows, in declaration order.
const std::vector<Permission>& shownPermissions();

} // namespace vellomar
