#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace vellomar::test {

// The desktop's Secret Service for one test process: a private bus that activates nothing by
// itself, exported as the process's session bus (libsecret finds the service there), and on
// it gnome-keyring with an unlocked login keyring. One per process, since libsecret keeps its
// first session bus for good.
class TestSecretService {
public:
    static TestSecretService& shared();

    const QString& busAddress() const { return m_busAddress; }
    bool keyringRuns() const;
    // Starts the keyring when it is not running; answers whether it runs. The keyring keeps
    // its items from one start to the next.
    bool startKeyring();
    void stopKeyring();
    // Stores a password the way the help page tells the owner to, with secret-tool.
    bool storePassword(const QString& applicationId, const QString& account, const QString& password);
    // The environment of a program that should use this Secret Service.
    QProcessEnvironment environment() const;

private:
    TestSecretService();
    ~TestSecretService();

    QTemporaryDir m_home;
    std::unique_ptr<QProcess> m_bus;
    std::unique_ptr<QProcess> m_keyring;
    QString m_busAddress;
};

} // namespace vellomar::test
