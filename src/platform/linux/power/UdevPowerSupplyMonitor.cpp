/*
 * Turns udev power_supply events into one callback per batch on the Qt event loop. create builds a
 * udev context and a netlink monitor filtered to the power_supply subsystem and returns null if
 * any step fails. The constructor watches the monitor's socket with a QSocketNotifier, and
 * receiveEvents drains the socket when it becomes readable. The object owns the context, the
 * monitor and the notifier, and frees them in reverse order.
 */
#include "platform/linux/power/UdevPowerSupplyMonitor.h"

#include <QPointer>
#include <QSocketNotifier>

#include <libudev.h>

namespace vellomar::platform {

std::unique_ptr<UdevPowerSupplyMonitor> UdevPowerSupplyMonitor::create(std::function<void()> changed)
{
    udev* context = udev_new();
    if (!context)
        return nullptr;
    udev_monitor* monitor = udev_monitor_new_from_netlink(context, "udev");
    // Any failing step releases both handles and returns null, so callers get a monitor only when
    // events can arrive.
    if (!monitor || udev_monitor_filter_add_match_subsystem_devtype(monitor, "power_supply", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor) < 0) {
        udev_monitor_unref(monitor);
        udev_unref(context);
        return nullptr;
    }
    return std::unique_ptr<UdevPowerSupplyMonitor>(
        new UdevPowerSupplyMonitor(context, monitor, std::move(changed)));
}

UdevPowerSupplyMonitor::UdevPowerSupplyMonitor(udev* context, udev_monitor* monitor,
                                               std::function<void()> changed)
    : m_context(context), m_monitor(monitor), m_changed(std::move(changed)),
      m_notifier(new QSocketNotifier(udev_monitor_get_fd(monitor), QSocketNotifier::Read, this))
{
    connect(m_notifier, &QSocketNotifier::activated, this, &UdevPowerSupplyMonitor::receiveEvents);
}

UdevPowerSupplyMonitor::~UdevPowerSupplyMonitor()
{
    delete m_notifier; // before the socket it watches closes
    udev_monitor_unref(m_monitor);
    udev_unref(m_context);
}

void UdevPowerSupplyMonitor::receiveEvents()
{
    // One call for everything pending: the reader looks at the sources as they are now.
    bool received = false;
    // Events are read only to empty the socket; their contents are ignored because the callback
    // reads the current state anew.
    while (udev_device* device = udev_monitor_receive_device(m_monitor)) {
        udev_device_unref(device);
        received = true;
    }
    if (received) {
        // A copy: the callback may destroy this monitor.
        const auto changed = m_changed;
        changed();
    }
}

} // namespace vellomar::platform
