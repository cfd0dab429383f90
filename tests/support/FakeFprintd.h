#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QStringList>

namespace vellomar::test {

// A small fprintd on a private bus: one default reader whose enrolled fingers and verification
// statuses the test sets. Records the device calls it receives.
class FakeFprintd : public QDBusVirtualObject {
    Q_OBJECT
public:
    explicit FakeFprintd(const QString& busAddress);
    ~FakeFprintd() override;

    bool isRegistered() const { return m_registered; }

    bool hasDevice = true;
    QStringList enrolledFingers{QStringLiteral("right-index-finger")};
    // Sent as VerifyStatus, each VerifyStart taking those up to the first that ends a scan (a
    // match, no match, an error), which is sent with done set; none left: the reader waits.
    QStringList verifyStatuses{QStringLiteral("verify-match")};
    QStringList calls;

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    QDBusConnection m_connection;
    bool m_registered = false;
};

} // namespace vellomar::test
