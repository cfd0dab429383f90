/*
 * Runs all camera work on one serial queue. start() checks camera authorisation on the caller's
 * thread, then startOnQueue configures the session once and resets the schedule. process() runs
 * for each frame on that queue: it limits the rate of face detection, reports the faces and
 * decides when a JPEG still and a face crop are delivered. stop() and the destructor queue
 * stopOnQueue, which clears the callbacks and policy so that later frames return early.
 */
#include "alarm/CaptureService.h"

#include "platform/BuildConfig.h"
#include "platform/Logger.h"

#include <cmath>
#include <limits>

namespace vellomar {

namespace {

const platform::Logger log(QStringLiteral("capture"));
// The schedule fields start here: now minus minus infinity is infinite, so no interval test can
// hold the first frame back.
constexpr double distantPast = -std::numeric_limits<double>::infinity();
constexpr double jpegQuality = 0.7;
constexpr double cropMargin = 0.3;

std::unique_ptr<platform::SerialQueue> captureQueue()
{
    return std::make_unique<platform::ThreadQueue>(QString::fromUtf8(build::appId) +
                                                   QStringLiteral(".capture"));
}

// The whole pixels an image cropped to `rect` (origin at the bottom left) covers, as a
// rectangle with the origin at the top left, as the frame's rows are stored.
QRect topDownPixels(const QRectF& rect, int imageHeight)
{
    // Example: rect (10.4, 20.2, 5, 5) in an image 100 high gives left 10, right 16, bottom 20,
    // top 26, and so QRect(10, 74, 6, 6).
    const int left = int(std::floor(rect.x()));
    const int right = int(std::ceil(rect.x() + rect.width()));
    const int bottom = int(std::floor(rect.y()));
    const int top = int(std::ceil(rect.y() + rect.height()));
    return QRect(left, imageHeight - top, right - left, top - bottom);
}

} // namespace

CaptureService::CaptureService(Platform platform, std::unique_ptr<platform::SerialQueue> queue)
    : m_platform(platform), m_detector(platform.faces), m_queue(queue ? std::move(queue) : captureQueue()),
      m_windowStart(distantPast), m_nextDue(distantPast), m_lastDetection(distantPast)
{
}

CaptureService::~CaptureService()
{
    // Stopping the session ends its frame deliveries; the queue then finishes and joins
    // while everything its work touches still exists.
    m_queue->dispatch([this] { stopOnQueue(); });
    m_queue.reset();
}

std::optional<CaptureService::StartError> CaptureService::start(CapturePolicy policy, FacesCallback onFaces,
                                                                StillCallback onStill)
{
    if (m_platform.cameras.authorizationStatus() != platform::CameraAuthorization::authorized)
        return StartError::cameraPermissionMissing;
    // mutable lets the captured callbacks be moved once more into startOnQueue.
    m_queue->dispatch([this, policy, onFaces = std::move(onFaces), onStill = std::move(onStill)]() mutable {
        startOnQueue(policy, std::move(onFaces), std::move(onStill));
    });
    return std::nullopt;
}

void CaptureService::startOnQueue(CapturePolicy policy, FacesCallback onFaces, StillCallback onStill)
{
    // On failure, policy and callbacks stay unset, so process() stays idle, although start() has
    // already returned no error.
    if (!configure())
        return;
    const double now = m_platform.clock.monotonicSeconds();
    m_policy = policy;
    m_onStill = std::move(onStill);
    m_onFaces = std::move(onFaces);
    m_windowStart = now;
    m_nextDue = now;
    // The first frame after a start always runs a detection, and a still is due at once.
    m_lastDetection = distantPast;
    if (!m_platform.session.isRunning())
        m_platform.session.startRunning();
}

bool CaptureService::configure()
{
    // The session keeps its input and output across stop and start, so setup happens once.
    if (m_isConfigured)
        return true;
    auto camera = m_platform.cameras.builtInCamera();
    if (!camera)
        camera = m_platform.cameras.defaultCamera();
    if (!camera) {
        log.error("no camera available");
        return false;
    }
    auto& session = m_platform.session;
    QString failure;
    if (!session.makeInput(*camera, failure)) {
        log.error("camera input failed: %s", failure);
        return false;
    }
    if (!session.addInput()) {
        log.error("cannot add camera input");
        return false;
    }
    // Frames arrive on m_queue, so process() shares the queue-only state without locks.
    if (!session.addOutput(*m_queue, [this](const platform::VideoFrame& frame) { process(frame); })) {
        log.error("cannot add video output");
        return false;
    }
    m_isConfigured = true;
    return true;
}

void CaptureService::stop()
{
    m_queue->dispatch([this] { stopOnQueue(); });
}

void CaptureService::stopOnQueue()
{
    m_onStill = nullptr;
    m_onFaces = nullptr;
    m_policy.reset();
    if (m_platform.session.isRunning())
        m_platform.session.stopRunning();
}

bool CaptureService::hasCamera() const
{
    return !m_platform.cameras.builtInAndExternalCameras().empty() ||
           m_platform.cameras.defaultCamera().has_value();
}

void CaptureService::process(const platform::VideoFrame& frame)
{
    if (!m_onStill || !m_policy || !frame.image)
        return;
    const platform::BgraImage& image = *frame.image;
    const double now = m_platform.clock.monotonicSeconds();
    const QDateTime wallNow = m_platform.clock.now();
    // Example: with detectionInterval 0.5, frames at 0.0, 0.2 and 0.6 detect at 0.0 and 0.6. A
    // skipped frame can never give a still.
    if (now - m_lastDetection < m_policy->detectionInterval)
        return;

    // Set before detecting, so the rate holds even if no still follows.
    m_lastDetection = now;
    const std::vector<QRectF> faces = m_detector.detect(image);
    if (m_onFaces)
        m_onFaces(faces);

    if (now < m_nextDue)
        return;
    // A frame exactly `faceWait` after the window opened takes the still.
    if (faces.empty() && m_policy->faceWait > now - m_windowStart)
        return;

    const auto jpeg = jpegData(image);
    if (!jpeg)
        return; // the schedule stays, so the next detection frame tries again

    std::optional<QByteArray> crop;
    if (const auto face = largestFace(faces)) {
        const QRectF cropRect = faceCropRect(*face, QRectF(0, 0, image.width, image.height));
        // The crop rectangle has its origin at the bottom left, while the image rows are stored
        // top down, hence the conversion.
        crop = jpegData(image.cropped(topDownPixels(cropRect, image.height)));
    }

    m_nextDue = now + m_policy->interval;
    // The next window opens when the next still falls due. Example: interval 5 at now 13 makes
    // both 18.
    m_windowStart = m_nextDue;
    m_onStill(CapturedStill{*jpeg, crop, wallNow, !faces.empty()});
}

std::optional<QByteArray> CaptureService::jpegData(const platform::BgraImage& image) const
{
    if (image.isEmpty())
        return std::nullopt;
    return m_platform.jpeg.encode(image, jpegQuality);
}

std::optional<QRectF> CaptureService::largestFace(const std::vector<QRectF>& rectangles)
{
    std::optional<QRectF> best;
    double bestArea = 0;
    for (const QRectF& rectangle : rectangles) {
        const double area = std::abs(rectangle.width()) * std::abs(rectangle.height());
        // !best takes the first rectangle even at zero area; the strict > keeps the first of equal
        // areas.
        if (!best || area > bestArea) {
            best = rectangle;
            bestArea = area;
        }
    }
    return best;
}

QRectF CaptureService::faceCropRect(const QRectF& face, const QRectF& extent)
{
    const double width = std::trunc(extent.width());
    const double height = std::trunc(extent.height());
    // Example: extent 1280x720 and face (0.5, 0.5, 0.1, 0.1) give (640, 360, 128, 72). Growing it
    // gives (601.6, 338.4, 204.8, 115.2) before clipping.
    const QRectF pixels(face.x() * width, face.y() * height, face.width() * width, face.height() * height);
    const QRectF grown = pixels.adjusted(-cropMargin * pixels.width(), -cropMargin * pixels.height(),
                                         cropMargin * pixels.width(), cropMargin * pixels.height());
    return grown.intersected(extent);
}

} // namespace vellomar
