#pragma once

namespace vellomar {

// A lid movement from one openness to another (times in seconds since the reference date).
struct LidTransition {
    double from = 0;
    double to = 0;
    double start = 0;
    double duration = 0;

    // The openness at `date`, eased in and out; `to` once done or when there is no duration.
    double openness(double date) const;

    bool operator==(const LidTransition&) const = default;
};

} // namespace vellomar
