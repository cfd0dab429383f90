#pragma once

#include <QDateTime>
#include <QPointF>

namespace vellomar {

// Blinks and idle glances as pure functions of the clock, so that any frame can be drawn on
// its own. Times are seconds since the reference date, 1 January 2001 00:00:00 UTC.
class EyeMotion {
public:
    static double secondsSinceReferenceDate(const QDateTime& date);
    // Long before anything the eyes do.
    static constexpr double distantPast = -63114076800.0;

    // fract(sin(12.9898 v + 78.233) * 43758.5453): a pseudo-random number in 0...1.
    static double hash(double v);
    // Lid multiplier in 0...1: one blink of 0.16 s at a pseudo-random point of each period.
    static double blinkFactor(double t, double period);
    // The idle gaze point: most periods glance at a pseudo-random point, reached in 0.15 s.
    static QPointF dartOffset(double t, double period);
    // Smoothstep of p already limited to 0...1.
    static double smoothstep(double p) { return p * p * (3 - 2 * p); }
};

} // namespace vellomar
