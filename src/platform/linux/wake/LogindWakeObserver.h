#pragma once

#include "platform/WorkspaceNotificationCenter.h"

#include <QDBusConnection>
#include <QObject>

namespace vellomar::platform {

// Calls back each time logind reports that the machine has woken (PrepareForSleep(false)).
// Only logind itself is listened to: another program on the bus cannot fake a wake.
class LogindWakeObserver final : public QObject, public NotificationObserver {
    Q_OBJECT
public:
    LogindWakeObserver(QDBusConnection systemBus, std::function<void()> woke);
    ~LogindWakeObserver() override;

private Q_SLOTS:
    void prepareForSleep(bool goingToSleep);

private:
    QDBusConnection m_systemBus;
    std::function<void()> m_woke;
};

} // namespace vellomar::platform
