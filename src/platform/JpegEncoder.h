#pragma once

#include "platform/VideoFrame.h"

#include <QByteArray>

#include <optional>

namespace vellomar::platform {

// Encodes images as JPEG. One encoder is kept for the life of the process; not for use from
// two threads at once.
class JpegEncoder {
public:
    virtual ~JpegEncoder() = default;

    // `quality` from 0 (smallest) to 1 (best); nothing when encoding fails.
    virtual std::optional<QByteArray> encode(const BgraImage& image, double quality) = 0;
};

} // namespace vellomar::platform
