/*
 * Takes and drops a logind inhibitor lock in block mode for shutdown, sleep, idle, the power,
 * suspend and hibernate keys and the lid switch. engage sends Inhibit asynchronously and keeps the
 * returned file descriptor, while release drops the descriptor. Both bump a generation counter, so
 * a late reply can tell whether it still belongs to the wanted lock. settled is emitted when each
 * engage is answered.
 */
#include "platform/linux/session/LogindInhibitor.h"

#include "platform/Logger.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace vellomar::platform {

namespace {
const Logger log(QStringLiteral("kiosk"));
const auto inhibitWhat = QStringLiteral(
    "shutdown:sleep:idle:handle-power-key:handle-suspend-key:handle-hibernate-key:handle-lid-switch");
} // namespace

LogindInhibitor::LogindInhibitor(QDBusConnection systemBus, QObject* parent)
    : QObject(parent), m_bus(std::move(systemBus))
{
}

void LogindInhibitor::engage()
{
    // A second engage while the lock is still wanted sends nothing.
    if (m_wanted)
        return;
    m_wanted = true;
    const quint64 generation = ++m_generation;
    auto failed = [this](const QString& why) {
        // Only the first failure in the object's life is logged; later failures still emit
        // settled.
        if (!m_failureLogged) {
            log.error("session inhibitor unavailable: %s", why);
            m_failureLogged = true;
        }
        emit settled();
    };
    if (!m_bus.isConnected()) {
        failed(QStringLiteral("no system bus"));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << inhibitWhat << QStringLiteral("Vellomar") << QStringLiteral("The alarm's lock screen is up")
         << QStringLiteral("block");
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, generation, failed](auto* w) {
        w->deleteLater();
        QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
        if (reply.isError()) {
            failed(reply.error().message());
            return;
        }
        // A release while the call was on its way: drop the lock at once.
        if (generation == m_generation && m_wanted)
            m_lock = reply.value();
        emit settled();
    });
}

void LogindInhibitor::release()
{
    m_wanted = false;
    ++m_generation;
    m_lock = QDBusUnixFileDescriptor(); // closes our copy of the descriptor
}

} // namespace vellomar::platform
