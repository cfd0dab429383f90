/*
 * Answers two AccountsService calls on a private bus connection: FindUserByName at the root path,
 * which maps the one configured user name to a fixed user object path, and GetAll on that path,
 * which returns the user name with the password mode and lock the test has set. The constructor
 * connects under a name built from the bus address and registers the whole subtree and the service
 * name. The destructor unregisters the subtree and drops that named connection.
 */
#include "support/FakeAccountsService.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QVariantMap>

namespace vellomar::test {

namespace {
const QString rootPath = QStringLiteral("/org/freedesktop/Accounts");
const QString userPath = QStringLiteral("/org/freedesktop/Accounts/User1000");
} // namespace

FakeAccountsService::FakeAccountsService(const QString& busAddress, QString userName)
    : m_userName(std::move(userName)), m_connectionName(QStringLiteral("fake-accounts-") + busAddress),
      m_connection(QDBusConnection::connectToBus(busAddress, m_connectionName))
{
    // Because && short-circuits, the service name is requested only after the subtree registration
    // succeeds, and isRegistered is true only if both succeed.
    m_registered = m_connection.registerVirtualObject(rootPath, this, QDBusConnection::SubPath) &&
                   m_connection.registerService(QStringLiteral("org.freedesktop.Accounts"));
}

FakeAccountsService::~FakeAccountsService()
{
    m_connection.unregisterObject(rootPath, QDBusConnection::UnregisterTree);
    QDBusConnection::disconnectFromBus(m_connectionName);
}

QString FakeAccountsService::introspect(const QString&) const
{
    return {};
}

bool FakeAccountsService::handleMessage(const QDBusMessage& message, const QDBusConnection& connection)
{
    const QString member = message.member();
    if (message.path() == rootPath && member == QLatin1String("FindUserByName")) {
        // Any other name gets an error reply; returning true marks the message as handled either
        // way.
        if (message.arguments().value(0).toString() != m_userName) {
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.Accounts.Error.Failed"),
                                                     QStringLiteral("no such user")));
            return true;
        }
        connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(userPath))));
        return true;
    }
    if (message.path() == userPath && member == QLatin1String("GetAll")) {
        const QVariantMap properties{{QStringLiteral("UserName"), m_userName},
                                     {QStringLiteral("PasswordMode"), passwordMode},
                                     {QStringLiteral("Locked"), locked}};
        connection.send(message.createReply(QVariant::fromValue(properties)));
        return true;
    }
    // Any other path or member returns false, so the connection treats the message as unhandled.
    return false;
}

} // namespace vellomar::test
