#pragma once

#include "platform/WorkspaceNotificationCenter.h"

#include <QByteArray>
#include <QObject>

class QSocketNotifier;
typedef struct _XDisplay Display;

namespace vellomar::platform {

// Calls back each time the X screen saver turns off (the displays wake), watched through the
// MIT-SCREEN-SAVER extension on an X connection of its own.
class ScreenSaverWakeObserver final : public QObject, public NotificationObserver {
    Q_OBJECT
public:
    // Without an X display or the extension, the observer never calls.
    ScreenSaverWakeObserver(const QByteArray& displayName, std::function<void()> woke);
    ~ScreenSaverWakeObserver() override;

private:
    void receiveEvents();

    std::function<void()> m_woke;
    Display* m_display = nullptr;
    int m_eventBase = 0;
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace vellomar::platform
