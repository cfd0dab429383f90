#pragma once

#include "platform/CameraDevices.h"
#include "platform/UserDefaults.h"

namespace vellomar::platform {

// Video sources found by GStreamer's device monitor. The built-in camera is the first device
// whose properties say it is internal, else the first; the default device is the first listed.
// A source pipeline set under the setting `sourcePipelineKey` stands in for every camera (a
// photo played as video, a network stream); it is read once, at construction.
class GStreamerCameraDevices final : public CameraDevices {
public:
    static const QString sourcePipelineKey;

    explicit GStreamerCameraDevices(const UserDefaults& defaults);

    std::optional<CameraDevice> builtInCamera() const override;
    std::optional<CameraDevice> defaultCamera() const override;
    std::vector<CameraDevice> builtInAndExternalCameras() const override;
    // Authorized when the chosen camera's device node can be opened for reading and writing
    // (on most systems: the owner is in the "video" group), denied when it exists but cannot
    // be, not determined without a camera.
    CameraAuthorization authorizationStatus() const override;

    static std::optional<CameraDevice> builtInOf(const std::vector<CameraDevice>& devices);
    static CameraAuthorization authorizationOf(const std::optional<CameraDevice>& camera);

private:
    std::vector<CameraDevice> discover() const;

    QString m_sourcePipeline;
};

} // namespace vellomar::platform
