#pragma once

#include <QRect>
#include <QtGlobal>

#include <memory>
#include <optional>

namespace vellomar::platform {

// A view of 32-bit BGRA pixels (blue, green, red, alpha bytes), rows from the top down.
// It owns nothing: whoever made it keeps the pixels alive.
struct BgraImage {
    const uchar* pixels = nullptr;
    int width = 0;
    int height = 0;
    int bytesPerRow = 0;

    bool isEmpty() const { return pixels == nullptr || width <= 0 || height <= 0; }
    // The part of this image inside `rect` (pixels, origin at the top left), sharing its pixels.
    BgraImage cropped(const QRect& rect) const;
};

// One camera frame. `image` is absent when the frame carries no pixels that could be read.
struct VideoFrame {
    std::optional<BgraImage> image;
    // Keeps the platform's buffer (and its mapping) alive as long as a copy of the frame exists.
    std::shared_ptr<const void> storage;
};

} // namespace vellomar::platform
