#pragma once

#include <QString>
#include <QThreadPool>
#include <qcoro/qcorotask.h>

namespace vellomar::platform {

// The answer of the Secret Service for one account's password.
struct PasswordLookup {
    enum class Outcome { found, missing, unreachable };

    Outcome outcome = Outcome::missing;
    QString password;    // when found
    QString description; // when unreachable: why, for the log
};

// Passwords that the owner keeps in the desktop's Secret Service (GNOME Keyring, KWallet),
// read through libsecret. An item counts when its attributes are "application" = the
// application id and "account" = the account name, whoever stored it:
//   secret-tool store --label=... application <application id> account <account>
class SecretServicePasswords {
public:
    explicit SecretServicePasswords(QString applicationId);
    ~SecretServicePasswords();

    // Looks the password up off the main thread: the Secret Service may first ask the owner
    // to unlock the keyring.
    QCoro::Task<PasswordLookup> lookup(QString account);

private:
    QString m_applicationId;
    QThreadPool m_work;
};

} // namespace vellomar::platform
