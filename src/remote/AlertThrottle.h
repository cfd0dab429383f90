#pragma once

#include "alarm/CapturedStill.h"
#include "remote/AlertFrequency.h"

#include <QDateTime>

#include <mutex>
#include <optional>

namespace vellomar {

// One incident's record of its alerts, which decides whether a still alerts the phone and
// the browsers. Stills arrive on the capture thread, so the incident keeps it in a
// LockedAlertThrottle.
struct AlertThrottle {
    // A new incident's throttle: nothing has alerted yet.
    explicit AlertThrottle(AlertFrequency frequency) : frequency(frequency) {}

    AlertFrequency frequency;
    std::optional<QDateTime> lastAlert; // capture time of the last still that alerted
    bool alertedWithFace = false;

    // The first still, and the first still with a face, always alert; otherwise the
    // frequency decides by the time since the last alert. A yes updates the record.
    bool shouldAlert(const CapturedStill& still);

    bool operator==(const AlertThrottle&) const = default;
};

// The throttle inside its lock: the whole decision, and nothing else, runs with it held.
class LockedAlertThrottle {
public:
    explicit LockedAlertThrottle(AlertThrottle throttle) : m_throttle(std::move(throttle)) {}

    bool shouldAlert(const CapturedStill& still)
    {
        const std::lock_guard lock(m_mutex);
        return m_throttle.shouldAlert(still);
    }

    AlertThrottle current() const
    {
        const std::lock_guard lock(m_mutex);
        return m_throttle;
    }

private:
    mutable std::mutex m_mutex;
    AlertThrottle m_throttle;
};

} // namespace vellomar
