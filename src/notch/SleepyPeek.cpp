#include "notch/SleepyPeek.h"

#include "notch/EyeMotion.h"

namespace vellomar {

double SleepyPeek::opening(double elapsed)
{
    const double j = elapsed / length;
    if (!(j > 0 && j < 1))
        return 0;
    double x = 1;
    if (j < 0.2)
        x = j / 0.2;
    else if (j >= 0.65)
        x = 1 - (j - 0.65) / 0.35;
    return 0.6 * EyeMotion::smoothstep(x);
}

} // namespace vellomar
