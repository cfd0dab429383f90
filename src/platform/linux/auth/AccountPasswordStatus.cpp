/*
 * Asks the system account service over D-Bus whether the configured user's account can accept any
 * password. Two calls run in sequence. FindUserByName turns the user name into the account's
 * object path, then Properties.GetAll on that path fetches the user interface's properties. The
 * locked flag and password mode from those properties decide the answer. Every failure along the
 * way answers false: no bus, an empty name, an error reply or an empty reply.
 */
#include "platform/linux/auth/AccountPasswordStatus.h"

#include "platform/linux/auth/DBusMethodCall.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QVariantMap>

namespace vellomar::platform {

namespace {
const QString service = QStringLiteral("org.freedesktop.Accounts");
const QString accountsPath = QStringLiteral("/org/freedesktop/Accounts");
const QString accountsInterface = QStringLiteral("org.freedesktop.Accounts");
const QString userInterface = QStringLiteral("org.freedesktop.Accounts.User");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
// Named here rather than inline: string literals inside coroutines trip the compiler.
const QString findUserByName = QStringLiteral("FindUserByName");
const QString getAll = QStringLiteral("GetAll");
const QString passwordModeProperty = QStringLiteral("PasswordMode");
const QString lockedProperty = QStringLiteral("Locked");
// The service's password modes: 0 a password, 1 one to be set at the next login, 2 none.
constexpr int passwordModeNone = 2;
constexpr int callTimeoutMs = 5000;

// Every call goes to the account service with the same 5-second timeout.
QCoro::Task<QDBusMessage> call(QDBusConnection bus, QString path, QString interface, QString method,
                               QVariantList arguments)
{
    return callMethod(std::move(bus), service, std::move(path), std::move(interface), std::move(method),
                      std::move(arguments), callTimeoutMs);
}
} // namespace

AccountPasswordStatus::AccountPasswordStatus(QDBusConnection systemBus, QString userName)
    : m_bus(std::move(systemBus)), m_userName(std::move(userName))
{
}

QCoro::Task<bool> AccountPasswordStatus::lacksUsablePassword()
{
    // Copied into the coroutine frame before any suspension, so later steps read these copies
    // rather than the members.
    const QDBusConnection bus = m_bus;
    const QVariantList findArguments{m_userName};
    if (!bus.isConnected() || m_userName.isEmpty())
        co_return false;
    const QDBusMessage user =
        co_await call(bus, accountsPath, accountsInterface, findUserByName, findArguments);
    if (user.type() != QDBusMessage::ReplyMessage || user.arguments().isEmpty())
        co_return false;
    // FindUserByName answers the account's object path as its first argument.
    const QString userPath = qvariant_cast<QDBusObjectPath>(user.arguments().constFirst()).path();
    const QVariantList getAllArguments{userInterface};
    const QDBusMessage reply = co_await call(bus, userPath, propertiesInterface, getAll, getAllArguments);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        co_return false;
    // GetAll answers a single string-to-variant map, demarshalled here into a QVariantMap.
    const QVariantMap properties = qdbus_cast<QVariantMap>(reply.arguments().constFirst());
    const QVariant mode = properties.value(passwordModeProperty);
    // A locked account is enough on its own. Unlocked with mode 2 gives true. Unlocked with mode 0
    // or 1 gives false. A missing mode is invalid, so it also gives false.
    co_return properties.value(lockedProperty).toBool() ||
        (mode.isValid() && mode.toInt() == passwordModeNone);
}

} // namespace vellomar::platform
