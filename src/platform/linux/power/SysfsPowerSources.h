#pragma once

#include "platform/PowerSources.h"

namespace vellomar::platform {

// The power sources as the kernel reports them under /sys/class/power_supply, with change
// notifications from udev (power_supply uevents). Needs neither UPower nor a desktop session.
class SysfsPowerSources final : public PowerSources {
public:
    explicit SysfsPowerSources(QString root = QStringLiteral("/sys/class/power_supply"));

    std::optional<PowerSourcesSnapshot> snapshot() const override;
    std::unique_ptr<PowerSourceNotificationSource>
    createNotificationSource(std::function<void()> changed) override;

private:
    QString m_root;
};

} // namespace vellomar::platform
