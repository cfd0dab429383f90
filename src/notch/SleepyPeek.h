#pragma once

#include <QSet>

namespace vellomar {

// One eye or both opening a little while the alarm sleeps.
struct SleepyPeek {
    static constexpr double length = 1.6;              // seconds
    static constexpr double openedAt = 0.2 * length;   // the lids reach the hold
    static constexpr double closingAt = 0.65 * length; // the hold ends and the lids close

    double start = 0; // seconds since the reference date
    QSet<int> eyes;   // 0 the left eye, 1 the right eye

    // The peek's opening `elapsed` seconds after it started: up to 0.6 over 0.32 s, held
    // 0.72 s, closed over 0.56 s; 0 outside the peek.
    static double opening(double elapsed);

    bool operator==(const SleepyPeek&) const = default;
};

} // namespace vellomar
