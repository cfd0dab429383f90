/*
 * Follows the portal's animations setting as a reduce-motion flag. The constructor subscribes to
 * SettingChanged, then sends one asynchronous Read; both the Read's answer and later signals pass
 * through setAnimationsEnabled, which keeps m_on as the inverse of the desktop's boolean and emits
 * changed only when m_on flips. observeChanges hands the caller an observer built from its
 * connection to that signal.
 */
#include "platform/linux/desktop/PortalReduceMotionSetting.h"

#include "platform/linux/desktop/ConnectionObserver.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace vellomar::platform {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString interfaceGroup = QStringLiteral("org.gnome.desktop.interface");
const QString animationsKey = QStringLiteral("enable-animations");

// Read answers a variant inside a variant on older portals.
QVariant unwrapped(QVariant value)
{
    // Unwraps as many layers as there are, stopping at the first value whose own type is not
    // QDBusVariant.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

} // namespace

PortalReduceMotionSetting::PortalReduceMotionSetting(QDBusConnection bus, QObject* parent)
    : QObject(parent), m_bus(std::move(bus))
{
    // Subscribed before the Read is sent, so a change made while the Read is pending still reaches
    // settingChanged.
    m_bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                  SLOT(settingChanged(QDBusMessage)));
    QDBusMessage read =
        QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, QStringLiteral("Read"));
    read << interfaceGroup << animationsKey;
    // The watcher is a child of this object, so it is freed with it even when no reply ever comes.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(read), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        const QDBusPendingReply<QDBusVariant> reply = *call;
        // On an error reply m_on stays false.
        if (!reply.isError())
            setAnimationsEnabled(reply.value().variant());
        call->deleteLater();
    });
}

std::unique_ptr<NotificationObserver> PortalReduceMotionSetting::observeChanges(std::function<void()> changed)
{
    return std::make_unique<ConnectionObserver>(
        connect(this, &PortalReduceMotionSetting::changed, this, std::move(changed)));
}

void PortalReduceMotionSetting::settingChanged(const QDBusMessage& message)
{
    const QList<QVariant> arguments = message.arguments();
    // The signal reports every setting of every group; only this group and key count.
    if (arguments.size() == 3 && arguments[0].toString() == interfaceGroup &&
        arguments[1].toString() == animationsKey)
        setAnimationsEnabled(arguments[2]);
}

void PortalReduceMotionSetting::setAnimationsEnabled(const QVariant& value)
{
    const QVariant enabled = unwrapped(value);
    // Non-boolean values are ignored and the last state is kept.
    if (enabled.typeId() != QMetaType::Bool)
        return;
    // Reduce motion is on when animations are off: enable-animations false gives m_on true.
    const bool on = !enabled.toBool();
    if (on == m_on)
        return;
    m_on = on;
    emit changed();
}

} // namespace vellomar::platform
