#pragma once

#include "platform/ReduceMotionSetting.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>

namespace vellomar::platform {

// Reduce motion from the desktop portal's settings: on when the desktop turns its animations
// off ("enable-animations" of "org.gnome.desktop.interface"). Read once without blocking and
// then followed as it changes; off until the portal answers, and off without a portal.
class PortalReduceMotionSetting final : public QObject, public ReduceMotionSetting {
    Q_OBJECT
public:
    explicit PortalReduceMotionSetting(QDBusConnection bus, QObject* parent = nullptr);

    bool isOn() const override { return m_on; }
    std::unique_ptr<NotificationObserver> observeChanges(std::function<void()> changed) override;

signals:
    void changed();

private slots:
    // SettingChanged(group, key, value)
    void settingChanged(const QDBusMessage& message);

private:
    void setAnimationsEnabled(const QVariant& value);

    QDBusConnection m_bus;
    bool m_on = false;
};

} // namespace vellomar::platform
