#pragma once

#include "alarm/CapturePolicy.h"
#include "alarm/CapturedStill.h"
#include "alarm/FaceDetector.h"
#include "platform/CameraDevices.h"
#include "platform/CaptureSession.h"
#include "platform/Clock.h"
#include "platform/JpegEncoder.h"
#include "platform/SerialQueue.h"

#include <QRectF>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vellomar {

// Runs the camera during an incident on a serial queue of its own: looks for faces at a
// limited rate, reports every detection, and delivers a still on a schedule that prefers
// photos with a face. A still falls due every `interval` seconds; when it falls due it is
// taken at once if a face is in view, otherwise after waiting up to `faceWait` for one.
class CaptureService {
public:
    enum class StartError { cameraPermissionMissing };
    using FacesCallback = std::function<void(const std::vector<QRectF>&)>;
    using StillCallback = std::function<void(const CapturedStill&)>;

    struct Platform {
        platform::CameraDevices& cameras;
        platform::CaptureSession& session;
        platform::FaceRectangleDetector& faces;
        platform::JpegEncoder& jpeg;
        platform::Clock& clock;
    };

    // Touches no camera; `queue` is where all capture work runs (by default a thread of its own).
    explicit CaptureService(Platform platform, std::unique_ptr<platform::SerialQueue> queue = {});
    ~CaptureService();

    CaptureService(const CaptureService&) = delete;
    CaptureService& operator=(const CaptureService&) = delete;

    // Fails at once when the camera is not authorized; otherwise starts the capture on the
    // queue and returns. Both callbacks are called on the queue.
    std::optional<StartError> start(CapturePolicy policy, FacesCallback onFaces, StillCallback onStill);
    // Returns at once; the capture stops on the queue, after the work submitted before.
    void stop();
    // Whether the machine has a camera the capture could use.
    bool hasCamera() const;

    // The work done for every frame, on the queue.
    void process(const platform::VideoFrame& frame);

    std::optional<QByteArray> jpegData(const platform::BgraImage& image) const;
    // The rectangle of greatest area; the first of equal ones.
    static std::optional<QRectF> largestFace(const std::vector<QRectF>& rectangles);
    // The face (normalised) in the pixels of an image of `extent`, grown by 30% of its size on
    // every side and clipped to the image.
    static QRectF faceCropRect(const QRectF& face, const QRectF& extent);

private:
    void startOnQueue(CapturePolicy policy, FacesCallback onFaces, StillCallback onStill);
    void stopOnQueue();
    bool configure();

    Platform m_platform;
    FaceDetector m_detector;
    std::unique_ptr<platform::SerialQueue> m_queue;

    // Read and written on the queue only. Times are on the clock's monotonic scale, so a wall
    // clock set back (as often happens right after waking) cannot stall the schedule.
    bool m_isConfigured = false;
    std::optional<CapturePolicy> m_policy;
    StillCallback m_onStill;
    FacesCallback m_onFaces;
    double m_windowStart;
    double m_nextDue;
    double m_lastDetection;
};

} // namespace vellomar
