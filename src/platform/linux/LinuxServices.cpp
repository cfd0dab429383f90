#include "platform/linux/LinuxServices.h"

#include "platform/linux/camera/GStreamerCameraDevices.h"
#include "platform/linux/camera/GStreamerCaptureSession.h"
#include "platform/linux/faces/OpenCvFaceRectangleDetector.h"
#include "platform/linux/jpeg/TurboJpegEncoder.h"

namespace vellomar::platform {

Services makeLinuxServices()
{
    Services services;
    services.clock = std::make_unique<SystemClock>();
    services.defaults = std::make_unique<UserDefaults>(UserDefaults::standardFilePath());
    services.cameras = std::make_unique<GStreamerCameraDevices>(*services.defaults);
    services.captureSession = std::make_unique<GStreamerCaptureSession>();
    services.faceRectangles = std::make_unique<OpenCvFaceRectangleDetector>();
    services.jpegEncoder = std::make_unique<TurboJpegEncoder>();
    return services;
}

} // namespace vellomar::platform
