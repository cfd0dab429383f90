#pragma once

#include "platform/UrlOpener.h"

#include <QString>

namespace vellomar::platform {

// Opens addresses through the desktop (QDesktopServices: the portal or xdg-open).
//
// A local page at a section (file:///…/page.html#section) loses its section on the way:
// the desktop's openers hand the browser a file path, or refuse a file address with a
// fragment. Such an address is opened through a small page written to `forwardingFolder`,
// which sends the browser on to the section.
class DesktopUrlOpener final : public UrlOpener {
public:
    // $XDG_CACHE_HOME/Vellomar/forward
    static QString defaultForwardingFolder();

    explicit DesktopUrlOpener(QString forwardingFolder = defaultForwardingFolder());

    bool openUrl(const QUrl& url) override;

    // The page that forwards to `target`, written to the folder; empty when it cannot be written.
    QString writeForwardingPage(const QUrl& target) const;

private:
    QString m_forwardingFolder;
};

} // namespace vellomar::platform
