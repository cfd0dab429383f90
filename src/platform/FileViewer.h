#pragma once

#include <QList>
#include <QUrl>

namespace vellomar::platform {

// The desktop's file manager.
class FileViewer {
public:
    virtual ~FileViewer() = default;

    // Shows each item selected in its folder. Returns at once and reports nothing.
    virtual void revealItems(const QList<QUrl>& items) = 0;
};

} // namespace vellomar::platform
