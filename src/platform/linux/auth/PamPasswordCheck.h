#pragma once

#include "platform/TaskHandle.h"

#include <QByteArray>
#include <QString>
#include <qcoro/qcorotask.h>

namespace vellomar::platform {

// Checks the account password of the user running the app with PAM, service "vellomar" (or,
// when that service is not configured, the "login" auth stack). Each check runs the
// vellomar-auth-helper process, never PAM on the main thread. Main thread only.
class PamPasswordCheck {
public:
    struct Configuration {
        QString helperPath;       // the vellomar-auth-helper program
        QString userName;         // the only account whose password is checked
        QString serviceDirectory; // empty: the system's PAM configuration
    };

    // The helper beside the running program, else the installed one; the real user; the
    // system's PAM configuration.
    static Configuration defaultConfiguration();

    explicit PamPasswordCheck(Configuration configuration);

    // The PAM service whose auth stack checks passwords, or empty when neither exists.
    QString serviceName() const;
    // Whether a password can be checked at all.
    bool isAvailable() const;

    // Hands `password` to the helper before the first suspension, so the caller can wipe its
    // buffer as soon as this returns. True only when the helper reports success; a helper that
    // fails to start or dies answers false, and cancelling `task` kills it.
    QCoro::Task<bool> check(const QByteArray& password, TaskHandle task);

private:
    Configuration m_configuration;
    mutable bool m_hasLoggedFallback = false;
};

} // namespace vellomar::platform
