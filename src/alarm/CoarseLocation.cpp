/*
 * Coarsens a location to about a kilometre: rounds both coordinates to two decimals and turns any
 * accuracy below 1000 metres, NaN included, into 1000.
 */
#include "alarm/CoarseLocation.h"

#include <cmath>

namespace vellomar {

namespace {

constexpr double leastAccuracy = 1000;

double toTwoDecimals(double degrees)
{
    return std::round(degrees * 100) / 100; // std::round takes halves away from zero
}

} // namespace

CoarseLocation CoarseLocation::coarsening(const platform::Location& location)
{
    const double accuracy = location.horizontalAccuracy;
    return CoarseLocation{toTwoDecimals(location.latitude), toTwoDecimals(location.longitude),
                          accuracy >= leastAccuracy ? accuracy : leastAccuracy};
}

} // namespace vellomar
