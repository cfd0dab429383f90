#pragma once

#include "platform/LoginItemService.h"

namespace vellomar::platform {

// Starts the program at login through an XDG autostart entry, `<app id>.desktop` in the
// autostart folder. The entry counts as enabled when it exists, starts this program and is not
// hidden; desktops never hold one for approval.
class XdgAutostartEntry final : public LoginItemService {
public:
    // $XDG_CONFIG_HOME/autostart
    static QString defaultFolder();

    XdgAutostartEntry(QString folder, QString appId, QString programPath);

    QString entryPath() const;

    LoginItemStatus status() const override;
    std::optional<QString> registerProgram() override;
    std::optional<QString> unregisterProgram() override;

    // The entry's text for the program at `programPath`.
    static QByteArray entryContents(const QString& programPath);

private:
    QString m_folder;
    QString m_appId;
    QString m_programPath;
};

} // namespace vellomar::platform
