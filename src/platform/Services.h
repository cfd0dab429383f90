#pragma once

#include "platform/CameraDevices.h"
#include "platform/CaptureSession.h"
#include "platform/Clock.h"
#include "platform/FaceRectangleDetector.h"
#include "platform/JpegEncoder.h"
#include "platform/UserDefaults.h"

#include <memory>

namespace vellomar::platform {

// The operating-system services the components reach through interfaces. The Linux
// implementations are built by makeLinuxServices(); tests fill it with fakes.
struct Services {
    std::unique_ptr<Clock> clock;
    std::unique_ptr<UserDefaults> defaults;
    // The camera: discovery and authorization, the capture session, faces and JPEG.
    std::unique_ptr<CameraDevices> cameras;
    std::unique_ptr<CaptureSession> captureSession;
    std::unique_ptr<FaceRectangleDetector> faceRectangles;
    std::unique_ptr<JpegEncoder> jpegEncoder;
};

} // namespace vellomar::platform
