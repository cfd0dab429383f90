#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace vellomar::platform {

// Whether this user may use the camera.
enum class CameraAuthorization { notDetermined, denied, authorized };

// One video source the capture can use.
struct CameraDevice {
    QString name;
    // The device node ("/dev/video0"), when the source has one.
    QString nodePath;
    bool isBuiltIn = false;
    // The platform's own handle of the device; the capture session makes its input from it.
    std::shared_ptr<void> handle;
    // A source that stands in for a camera (a pipeline description), used when there is no handle.
    QString sourceDescription;
};

// Discovery of the video devices and the camera authorization.
class CameraDevices {
public:
    virtual ~CameraDevices() = default;

    // The built-in camera, when the machine has one.
    virtual std::optional<CameraDevice> builtInCamera() const = 0;
    // The system's default video device.
    virtual std::optional<CameraDevice> defaultCamera() const = 0;
    // Built-in and external cameras, in the system's order.
    virtual std::vector<CameraDevice> builtInAndExternalCameras() const = 0;
    virtual CameraAuthorization authorizationStatus() const = 0;
};

} // namespace vellomar::platform
