#pragma once

#include "platform/FaceRectangleDetector.h"

namespace vellomar {

// Face rectangles of a camera frame.
class FaceDetector {
public:
    explicit FaceDetector(platform::FaceRectangleDetector& detector) : m_detector(detector) {}

    // Normalised rectangles (origin at the bottom left) in the detector's order; empty when
    // there is no face or the detection fails.
    std::vector<QRectF> detect(const platform::BgraImage& image) const;

private:
    platform::FaceRectangleDetector& m_detector;
};

} // namespace vellomar
