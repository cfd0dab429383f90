/*
 * Cropping clips the rectangle to the image and returns a view into the same pixels at that
 * offset, keeping the original row stride.
 */
#include "platform/VideoFrame.h"

namespace vellomar::platform {

BgraImage BgraImage::cropped(const QRect& rect) const
{
    const QRect inside = rect.intersected(QRect(0, 0, width, height));
    if (inside.isEmpty() || pixels == nullptr)
        return {};
    return {pixels + qsizetype(inside.y()) * bytesPerRow + qsizetype(inside.x()) * 4, inside.width(),
            inside.height(), bytesPerRow};
}

} // namespace vellomar::platform
