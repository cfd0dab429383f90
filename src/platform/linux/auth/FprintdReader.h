#pragma once

#include "platform/TaskHandle.h"

#include <QDBusConnection>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>

namespace vellomar::platform {

// The fingerprint reader through fprintd on the system bus: whether the default reader holds
// enrolled fingers of the user, and one verification. Main thread only.
class FprintdReader {
public:
    FprintdReader(QDBusConnection systemBus, QString userName);

    // A default reader exists and the user has enrolled at least one finger.
    QCoro::Task<bool> hasEnrolledFingers();
    // Scans a finger may take in one verification, as the system's fingerprint login allows
    // (fprintd itself sets no limit).
    static constexpr int maximumScans = 3;

    // Claims the default reader, verifies any enrolled finger and releases the reader. A finger
    // that does not match may try again, up to `maximumScans` in all; `onNoMatch` is told of each
    // miss that leaves another try. True only for a match; cancelling `task` stops the
    // verification and answers false.
    QCoro::Task<bool> verify(TaskHandle task, std::function<void()> onNoMatch = {});

private:
    QDBusConnection m_bus;
    QString m_userName;
};

} // namespace vellomar::platform
