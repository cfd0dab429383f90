#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>

namespace vellomar::test {

// A small AccountsService on a private bus: one user whose password mode (0 a password, 1 to be
// set at the next login, 2 none) and lock the test sets.
class FakeAccountsService : public QDBusVirtualObject {
    Q_OBJECT
public:
    FakeAccountsService(const QString& busAddress, QString userName);
    ~FakeAccountsService() override;

    bool isRegistered() const { return m_registered; }

    int passwordMode = 0;
    bool locked = false;

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    QString m_userName;
    QString m_connectionName;
    QDBusConnection m_connection;
    bool m_registered = false;
};

} // namespace vellomar::test
