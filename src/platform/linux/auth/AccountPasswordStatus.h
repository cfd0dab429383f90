#pragma once

#include <QDBusConnection>
#include <QString>
#include <qcoro/qcorotask.h>

namespace vellomar::platform {

// What the system's account service (AccountsService, org.freedesktop.Accounts on the system
// bus) knows of the user's password. That service runs as root and reads the shadow file, which
// the user cannot; without it nothing can tell short of trying a password, which PAM would count
// as a failed login. Main thread only.
class AccountPasswordStatus {
public:
    AccountPasswordStatus(QDBusConnection systemBus, QString userName);

    // True only when the service says the account has no password or a locked one, so that no
    // password typed can ever be accepted; false when it has one, and when nothing answers.
    QCoro::Task<bool> lacksUsablePassword();

private:
    QDBusConnection m_bus;
    QString m_userName;
};

} // namespace vellomar::platform
