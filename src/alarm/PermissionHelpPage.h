#pragma once

#include <QString>

namespace vellomar {

// The page that tells the owner, one section per permission, how to grant it on this desktop.
// It ships in the application's resources; a browser cannot read those, so the page is written
// to a cache folder when it is first needed, and again whenever this build's page differs
// from the one found there.
class PermissionHelpPage {
public:
    // $XDG_CACHE_HOME/Vellomar/help
    static QString defaultFolder();
    // The page as this build ships it.
    static QByteArray contents();

    explicit PermissionHelpPage(QString folder = defaultFolder());

    // The page's file, written first if needed; empty when it cannot be written.
    QString install() const;

private:
    QString m_folder;
};

} // namespace vellomar
