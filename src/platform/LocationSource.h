#pragma once

#include "platform/LocationUpdateStream.h"

#include <qcoro/qcorotask.h>

#include <memory>

namespace vellomar::platform {

// Whether the owner lets this application read the machine's location. Only
// authorizedAlways lets the alarm ask for a position.
enum class LocationAuthorizationStatus {
    notDetermined = 0,
    restricted = 1, // no location service on this machine
    denied = 2,     // location services switched off
    authorizedAlways = 3,
    authorizedWhenInUse = 4,
};

// The machine's location service.
class LocationSource {
public:
    virtual ~LocationSource() = default;

    // Reads the status without asking the owner anything.
    virtual QCoro::Task<LocationAuthorizationStatus> authorizationStatus() = 0;

    // Lets the location service ask the owner whether this application may read the location.
    // Returns at once; the answer shows in a later authorizationStatus().
    virtual void requestWhenInUseAuthorization() = 0;

    // Starts live updates with the source's default configuration; they stop when the
    // stream is destroyed.
    virtual std::unique_ptr<LocationUpdateStream> liveUpdates() = 0;
};

} // namespace vellomar::platform
