/*
 * Derives blinks and glances from the time alone. Each period index c is hashed to place that
 * period's blink and to choose its glance target, so no state carries from one frame to the next.
 */
#include "notch/EyeMotion.h"

#include <algorithm>
#include <cmath>

namespace vellomar {

namespace {

constexpr qint64 referenceDateMSecs = 978307200000; // 2001-01-01T00:00:00Z
constexpr double blinkLength = 0.16;
constexpr double dartEase = 0.15;

QPointF dartTarget(double n)
{
    // Periods whose hash is under 0.4 look straight ahead; the others get x in -1...1 and y in
    // -0.4...0.4.
    if (EyeMotion::hash(n) < 0.4)
        return {0, 0};
    return {2 * EyeMotion::hash(n + 17.3) - 1, (2 * EyeMotion::hash(n + 41.7) - 1) * 0.4};
}

} // namespace

double EyeMotion::secondsSinceReferenceDate(const QDateTime& date)
{
    return double(date.toMSecsSinceEpoch() - referenceDateMSecs) / 1000.0;
}

double EyeMotion::hash(double v)
{
    const double y = std::sin(12.9898 * v + 78.233) * 43758.5453;
    return y - std::floor(y);
}

double EyeMotion::blinkFactor(double t, double period)
{
    const double c = std::floor(t / period);
    const double j = hash(c + 3.1);
    // u is the time since this period's blink started, placed at j times the room left after one
    // blink. With period 4.5 and j 0.5, the blink starts 2.17 s into the period.
    const double u = t - c * period - j * std::max(0.0, period - blinkLength);
    if (u >= 0 && u < blinkLength)
        return std::abs(1 - 2 * u / blinkLength);
    return 1;
}

QPointF EyeMotion::dartOffset(double t, double period)
{
    const double c = std::floor(t / period);
    const QPointF previous = dartTarget(c - 1);
    const QPointF current = dartTarget(c);
    // Eases from the previous period's target to this period's over its first 0.15 s, then holds
    // there for the rest of the period.
    const double s = std::min(1.0, (t - c * period) / dartEase);
    return previous + (current - previous) * smoothstep(s);
}

} // namespace vellomar
