#pragma once

#include "platform/PowerSources.h"

#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;
struct udev;
struct udev_monitor;

namespace vellomar::platform {

// Watches udev for power_supply events (adapter plugged or unplugged, battery changes) and
// calls back on the main loop as each batch arrives.
class UdevPowerSupplyMonitor final : public QObject, public PowerSourceNotificationSource {
    Q_OBJECT
public:
    // Nothing when udev cannot be reached.
    static std::unique_ptr<UdevPowerSupplyMonitor> create(std::function<void()> changed);
    ~UdevPowerSupplyMonitor() override;

private:
    UdevPowerSupplyMonitor(udev* context, udev_monitor* monitor, std::function<void()> changed);
    void receiveEvents();

    udev* m_context;
    udev_monitor* m_monitor;
    std::function<void()> m_changed;
    QSocketNotifier* m_notifier;
};

} // namespace vellomar::platform
