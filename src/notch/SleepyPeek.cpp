/*
 * Computes how far the lids open during a sleepy peek: a linear progress rises, holds at 1, then
 * falls, and is eased and scaled by 0.6.
 */
#include "notch/SleepyPeek.h"

#include "notch/EyeMotion.h"

namespace vellomar {

double SleepyPeek::opening(double elapsed)
{
    // The negated test also gives 0 for a NaN elapsed.
    if (!(elapsed > 0 && elapsed < length))
        return 0;
    double x = 1;
    if (elapsed < openedAt)
        x = elapsed / openedAt;
    else if (elapsed >= closingAt)
        x = 1 - (elapsed - closingAt) / (length - closingAt);
    return 0.6 * EyeMotion::smoothstep(x);
}

} // namespace vellomar
