#pragma once

#include <QUrl>

namespace vellomar::platform {

// Opens an address with the desktop's default application for it (a web page in the browser).
class UrlOpener {
public:
    virtual ~UrlOpener() = default;

    // Returns at once; false when nothing could be started for the address.
    virtual bool openUrl(const QUrl& url) = 0;
};

} // namespace vellomar::platform
