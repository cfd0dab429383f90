#pragma once

#include <QByteArray>
#include <QDateTime>

#include <optional>

namespace vellomar {

// One camera still.
struct CapturedStill {
    QByteArray jpeg;                        // the whole frame as JPEG
    std::optional<QByteArray> faceCropJPEG; // the crop around the largest face, when there is one
    QDateTime capturedAt;                   // wall-clock time the frame was processed
    bool faceDetected = false;

    bool operator==(const CapturedStill&) const = default;
};

} // namespace vellomar
