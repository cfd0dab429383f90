#pragma once

#include "platform/WorkspaceNotificationCenter.h"

#include <QObject>

namespace vellomar::platform {

// An observer that is one Qt signal connection; destroying it disconnects.
class ConnectionObserver final : public NotificationObserver {
public:
    explicit ConnectionObserver(QMetaObject::Connection connection) : m_connection(std::move(connection)) {}
    ~ConnectionObserver() override { QObject::disconnect(m_connection); }

private:
    QMetaObject::Connection m_connection;
};

} // namespace vellomar::platform
