#pragma once

#include "platform/WorkspaceNotificationCenter.h"
#include "platform/linux/x11/X11Connection.h"

#include <QByteArray>

#include <functional>
#include <memory>

namespace vellomar::platform {

// Calls back each time the X screen saver turns off (the displays wake), watched through the
// MIT-SCREEN-SAVER extension on an X connection of its own. When another program kills that
// connection, it connects again and calls back as for a wake, since one may have gone unseen.
class ScreenSaverWakeObserver final : public NotificationObserver {
public:
    // Without an X display or the extension, the observer never calls.
    ScreenSaverWakeObserver(const QByteArray& displayName, std::function<void()> woke);
    ~ScreenSaverWakeObserver() override;

private:
    // Selects the screen saver's notices; false without the extension.
    bool watch();
    void handleEvent(XEvent& event);
    void handleReconnect();

    std::function<void()> m_woke;
    std::unique_ptr<X11Connection> m_connection;
    int m_eventBase = 0;
};

} // namespace vellomar::platform
