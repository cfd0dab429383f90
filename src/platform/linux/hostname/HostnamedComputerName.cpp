#include "platform/linux/hostname/HostnamedComputerName.h"

#include <QDBusMessage>
#include <QDBusReply>
#include <QPointer>
#include <QSysInfo>
#include <QTimer>
#include <qcoro/qcorodbuspendingcall.h>

namespace vellomar::platform {

namespace {
const QString service = QStringLiteral("org.freedesktop.hostname1");
const QString path = QStringLiteral("/org/freedesktop/hostname1");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
// hostnamed starts on demand; a bus that never answers must not leave a call hanging.
constexpr int replyTimeoutMs = 5000;
} // namespace

HostnamedComputerName::HostnamedComputerName(QDBusConnection systemBus, QObject* parent)
    : QObject(parent), m_bus(std::move(systemBus))
{
    m_bus.connect(service, path, propertiesInterface, QStringLiteral("PropertiesChanged"), this,
                  SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
    // Asked from the event loop: the bus may answer before the call is awaited, and the first
    // refreshed() must reach whoever connects to it once this object is made.
    QTimer::singleShot(0, this, [this] { refresh(); });
}

std::optional<QString> HostnamedComputerName::localizedName() const
{
    for (const QString& name : {m_prettyHostname, m_staticHostname, QSysInfo::machineHostName()}) {
        if (!name.trimmed().isEmpty())
            return name;
    }
    return std::nullopt;
}

void HostnamedComputerName::propertiesChanged(const QString& interface, const QVariantMap&,
                                              const QStringList&)
{
    if (interface == service)
        refresh();
}

QCoro::Task<> HostnamedComputerName::refresh()
{
    QPointer<HostnamedComputerName> self(this);
    QDBusMessage call =
        QDBusMessage::createMethodCall(service, path, propertiesInterface, QStringLiteral("GetAll"));
    call << service;
    const QDBusReply<QVariantMap> reply = co_await m_bus.asyncCall(call, replyTimeoutMs);
    if (!self)
        co_return;
    if (reply.isValid()) {
        m_prettyHostname = reply.value().value(QStringLiteral("PrettyHostname")).toString();
        m_staticHostname = reply.value().value(QStringLiteral("StaticHostname")).toString();
    }
    emit refreshed();
}

} // namespace vellomar::platform
