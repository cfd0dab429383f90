#pragma once

#include <optional>

namespace vellomar {

namespace platform {
class PowerSources;
}

// A snapshot of the machine's power: battery charge (absent without an internal battery)
// and whether it runs on AC power. Read by PowerTrigger and when an incident starts.
struct PowerStatus {
    std::optional<int> batteryPercent;
    bool isOnACPower = true;

    bool operator==(const PowerStatus&) const = default;

    // Reads the power sources now; never fails.
    static PowerStatus current(const platform::PowerSources& powerSources);
};

} // namespace vellomar
