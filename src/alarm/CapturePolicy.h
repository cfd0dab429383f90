#pragma once

namespace vellomar {

// The timing of a running capture, in seconds.
struct CapturePolicy {
    double interval = 0;          // from one still to the moment the next falls due
    double faceWait = 0;          // how long a due still waits for a face before it is taken without one
    double detectionInterval = 0; // least time between two face detections

    bool operator==(const CapturePolicy&) const = default;
};

} // namespace vellomar
