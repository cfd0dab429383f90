#pragma once

#include "platform/ComputerName.h"

#include <QDBusConnection>
#include <QObject>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

namespace vellomar::platform {

// The computer's name as systemd-hostnamed (org.freedesktop.hostname1 on the system bus) gives
// it: the pretty hostname the owner chose ("Anna's Laptop"), else the static hostname. Asked
// once the event loop runs after construction and again whenever hostnamed reports a change, so
// answering never waits on the bus; until the first answer, and without hostnamed, the kernel's
// hostname.
class HostnamedComputerName final : public QObject, public ComputerName {
    Q_OBJECT
public:
    explicit HostnamedComputerName(QDBusConnection systemBus, QObject* parent = nullptr);

    std::optional<QString> localizedName() const override;

signals:
    // A question to hostnamed has been answered (or has failed).
    void refreshed();

private slots:
    void propertiesChanged(const QString& interface, const QVariantMap& changed,
                           const QStringList& invalidated);

private:
    QCoro::Task<> refresh();

    QDBusConnection m_bus;
    QString m_prettyHostname;
    QString m_staticHostname;
};

} // namespace vellomar::platform
