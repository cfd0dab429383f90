/*
 * Maps each workspace notification to a Linux observer. A machine wake goes to a logind observer
 * on the stored system bus, and a display wake goes to a screen-saver observer on the stored X
 * display. The caller owns whatever observer is returned.
 */
#include "platform/linux/wake/LinuxWorkspaceNotificationCenter.h"

#include "platform/linux/wake/LogindWakeObserver.h"
#include "platform/linux/wake/ScreenSaverWakeObserver.h"

namespace vellomar::platform {

LinuxWorkspaceNotificationCenter::LinuxWorkspaceNotificationCenter(QDBusConnection systemBus,
                                                                   QByteArray xDisplayName)
    : m_systemBus(std::move(systemBus)), m_xDisplayName(std::move(xDisplayName))
{
}

std::unique_ptr<NotificationObserver>
LinuxWorkspaceNotificationCenter::addObserver(WorkspaceNotification notification,
                                              std::function<void()> received)
{
    switch (notification) {
    case WorkspaceNotification::didWake:
        return std::make_unique<LogindWakeObserver>(m_systemBus, std::move(received));
    case WorkspaceNotification::screensDidWake:
        return std::make_unique<ScreenSaverWakeObserver>(m_xDisplayName, std::move(received));
    }
    // Reached only for a value outside the enumeration, in which case the caller gets no observer.
    return nullptr;
}

} // namespace vellomar::platform
