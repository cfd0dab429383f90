#pragma once

#include "platform/WorkspaceNotificationCenter.h"

#include <QByteArray>
#include <QDBusConnection>

namespace vellomar::platform {

// Wake notifications of a Linux desktop: the machine waking is logind's PrepareForSleep(false)
// on the system bus; the displays waking is the X screen saver turning off.
class LinuxWorkspaceNotificationCenter final : public WorkspaceNotificationCenter {
public:
    // `xDisplayName` empty means the session's $DISPLAY.
    LinuxWorkspaceNotificationCenter(QDBusConnection systemBus, QByteArray xDisplayName = {});

    std::unique_ptr<NotificationObserver> addObserver(WorkspaceNotification notification,
                                                      std::function<void()> received) override;

private:
    QDBusConnection m_systemBus;
    QByteArray m_xDisplayName;
};

} // namespace vellomar::platform
