#pragma once

#include "platform/FileViewer.h"

#include <QDBusConnection>

namespace vellomar::platform {

// Reveals items through the freedesktop file-manager interface (org.freedesktop.FileManager1,
// which the common file managers offer on the session bus). When no file manager answers, the
// items' folders are opened instead.
class DBusFileViewer final : public FileViewer {
public:
    explicit DBusFileViewer(QDBusConnection bus = QDBusConnection::sessionBus());

    void revealItems(const QList<QUrl>& items) override;

private:
    QDBusConnection m_bus;
};

} // namespace vellomar::platform
