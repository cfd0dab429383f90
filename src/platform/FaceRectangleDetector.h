#pragma once

#include "platform/VideoFrame.h"

#include <QRectF>

#include <optional>
#include <vector>

namespace vellomar::platform {

// Finds faces in an image.
class FaceRectangleDetector {
public:
    virtual ~FaceRectangleDetector() = default;

    // The bounding box of every face, normalised to 0...1 with the origin at the bottom left,
    // in the detector's order; nothing when the detection could not run.
    virtual std::optional<std::vector<QRectF>> detectFaces(const BgraImage& image) = 0;
};

} // namespace vellomar::platform
