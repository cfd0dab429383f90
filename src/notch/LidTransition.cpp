/*
 * Eases lid openness from `from` to `to` by a smoothstep of elapsed time.
 */
#include "notch/LidTransition.h"

#include "notch/EyeMotion.h"

#include <algorithm>

namespace vellomar {

double LidTransition::openness(double date) const
{
    // The negated comparison also catches a NaN duration.
    if (!(duration > 0))
        return to;
    const double p = std::clamp((date - start) / duration, 0.0, 1.0);
    return from + (to - from) * EyeMotion::smoothstep(p);
}

} // namespace vellomar
