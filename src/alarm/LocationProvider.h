#pragma once

#include "alarm/CoarseLocation.h"
#include "platform/Clock.h"
#include "platform/LocationSource.h"
#include "platform/TaskHandle.h"

#include <qcoro/qcorotask.h>

#include <optional>

namespace vellomar {

// Obtains one coarse position of the machine for an incident, or gives up after a timeout.
// Never asks the owner for permission and keeps nothing between requests. Main thread.
class LocationProvider {
public:
    LocationProvider(platform::LocationSource& source, platform::Clock& clock);
    // Ends the requests still running: each answers absent at once and its updates stop.
    ~LocationProvider();
    LocationProvider(const LocationProvider&) = delete;
    LocationProvider& operator=(const LocationProvider&) = delete;

    // Absent without always-authorization, without a fix within `timeout` seconds, or when
    // the location updates fail.
    QCoro::Task<std::optional<CoarseLocation>> coarseLocation(double timeout) const;

private:
    platform::LocationSource& m_source;
    platform::Clock& m_clock;
    // Cancelled when the provider goes.
    platform::TaskHandle m_lifetime;
};

} // namespace vellomar
