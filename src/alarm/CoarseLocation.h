#pragma once

#include "platform/LocationUpdateStream.h"

namespace vellomar {

// A rough position of the machine: about a kilometre, never stated more precisely.
struct CoarseLocation {
    double latitude = 0;  // degrees, two decimals
    double longitude = 0; // degrees, two decimals
    double accuracy = 0;  // metres, at least 1000

    // Rounds both degrees to two decimals (halves away from zero) and raises the accuracy
    // to 1000 metres; an unknown (negative) accuracy becomes 1000 as well.
    static CoarseLocation coarsening(const platform::Location& location);

    bool operator==(const CoarseLocation&) const = default;
};

} // namespace vellomar
