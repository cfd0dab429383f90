#pragma once

#include "platform/TaskHandle.h"

#include <QDBusConnection>
#include <QString>
#include <qcoro/qcorotask.h>

namespace vellomar::platform {

// The fingerprint reader through fprintd on the system bus: whether the default reader holds
// enrolled fingers of the user, and one verification. Main thread only.
class FprintdReader {
public:
    FprintdReader(QDBusConnection systemBus, QString userName);

    // A default reader exists and the user has enrolled at least one finger.
    QCoro::Task<bool> hasEnrolledFingers();
    // Claims the default reader, verifies any enrolled finger and releases the reader. True only
    // for a match; cancelling `task` stops the verification and answers false.
    QCoro::Task<bool> verify(TaskHandle task);

private:
    QDBusConnection m_bus;
    QString m_userName;
};

} // namespace vellomar::platform
