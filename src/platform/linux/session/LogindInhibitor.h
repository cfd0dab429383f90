#pragma once

#include "platform/PresentationLock.h"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>

namespace vellomar::platform {

// A logind inhibitor lock in "block" mode, held while the lock screen is up. logind keeps the
// lock while we hold the file descriptor it hands out; closing it releases the lock.
class LogindInhibitor final : public QObject, public PresentationLock {
    Q_OBJECT
public:
    explicit LogindInhibitor(QDBusConnection systemBus, QObject* parent = nullptr);

    void engage() override;
    void release() override;

    bool isHeld() const { return m_lock.isValid(); }

signals:
    // The answer to the last engage() arrived (held or refused).
    void settled();

private:
    QDBusConnection m_bus;
    QDBusUnixFileDescriptor m_lock;
    bool m_wanted = false;
    bool m_failureLogged = false;
    quint64 m_generation = 0;
};

} // namespace vellomar::platform
