#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace vellomar::platform {

// The providing power-source type when the machine draws from its battery.
inline constexpr auto batteryPowerType = "Battery Power";
// The providing power-source type otherwise.
inline constexpr auto acPowerType = "AC Power";

// One power source, described with the keys the alarm reads: "Type" (text, "InternalBattery"
// for a system battery), "Current Capacity" and "Max Capacity" (integers when readable; a value
// that could not be parsed stays as its text, so readers can tell it apart and skip it).
using PowerSourceDescription = QVariantMap;

// What the power sources look like at one moment.
struct PowerSourcesSnapshot {
    std::optional<QString> providingType; // "AC Power", "Battery Power", or nothing
    QList<PowerSourceDescription> sources;
};

// Delivers power-source change notifications on the main thread while it lives.
class PowerSourceNotificationSource {
public:
    virtual ~PowerSourceNotificationSource() = default;
};

// The machine's power sources and their change notification. Main thread only.
class PowerSources {
public:
    virtual ~PowerSources() = default;

    // A snapshot of every power source now, or nothing when the system reports none.
    virtual std::optional<PowerSourcesSnapshot> snapshot() const = 0;

    // A source that calls `changed` on the main thread whenever any power source changes,
    // until it is destroyed; nothing when such notifications cannot be had.
    virtual std::unique_ptr<PowerSourceNotificationSource>
    createNotificationSource(std::function<void()> changed) = 0;
};

} // namespace vellomar::platform
