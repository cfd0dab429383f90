#pragma once

#include "platform/FaceRectangleDetector.h"

#include <QString>

#include <memory>

namespace cv {
class CascadeClassifier;
}

namespace vellomar::platform {

// OpenCV's frontal-face Haar cascade, run on a grey copy of the image scaled down to about
// 320 pixels wide. The cascade is loaded on first use, on the thread that detects.
class OpenCvFaceRectangleDetector final : public FaceRectangleDetector {
public:
    // The cascade file that opencv-data installs.
    static QString defaultCascadePath();

    explicit OpenCvFaceRectangleDetector(QString cascadePath = defaultCascadePath());
    ~OpenCvFaceRectangleDetector() override;

    std::optional<std::vector<QRectF>> detectFaces(const BgraImage& image) override;

private:
    QString m_cascadePath;
    std::unique_ptr<cv::CascadeClassifier> m_cascade;
    bool m_loadFailed = false;
};

} // namespace vellomar::platform
