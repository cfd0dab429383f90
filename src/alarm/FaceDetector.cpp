/*
 * Runs the platform detector, treating a failed detection as no faces.
 */
#include "alarm/FaceDetector.h"

namespace vellomar {

std::vector<QRectF> FaceDetector::detect(const platform::BgraImage& image) const
{
    return m_detector.detectFaces(image).value_or(std::vector<QRectF>{});
}

} // namespace vellomar
