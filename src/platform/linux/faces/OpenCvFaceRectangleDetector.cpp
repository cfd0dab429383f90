/*
 * Finds faces with a Haar cascade. detectFaces loads the cascade on first use, wraps the caller's
 * BGRA pixels in a cv::Mat without copying, converts them to grey and shrinks wide frames to
 * detectionWidth. It returns rectangles as fractions of the image with a bottom-left origin. A
 * failed load is remembered, so later calls return nullopt without retrying; nullopt means
 * detection could not run, while an empty vector means no faces.
 */
#include "platform/linux/faces/OpenCvFaceRectangleDetector.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

namespace vellomar::platform {

namespace {
constexpr int detectionWidth = 320;
constexpr double scaleStep = 1.15; // a coarser pyramid keeps a 720p frame well under 30 ms on one core
// Each reported face needs at least five overlapping candidate hits.
constexpr int minNeighbours = 5;
} // namespace

QString OpenCvFaceRectangleDetector::defaultCascadePath()
{
    return QStringLiteral(VELLOMAR_HAAR_CASCADE);
}

OpenCvFaceRectangleDetector::OpenCvFaceRectangleDetector(QString cascadePath)
    : m_cascadePath(std::move(cascadePath))
{
}

OpenCvFaceRectangleDetector::~OpenCvFaceRectangleDetector() = default;

std::optional<std::vector<QRectF>> OpenCvFaceRectangleDetector::detectFaces(const BgraImage& image)
{
    if (image.isEmpty() || m_loadFailed)
        return std::nullopt;
    try {
        if (!m_cascade) {
            auto cascade = std::make_unique<cv::CascadeClassifier>();
            if (!cascade->load(m_cascadePath.toStdString())) {
                m_loadFailed = true;
                return std::nullopt;
            }
            m_cascade = std::move(cascade);
        }
        // cv::Mat takes a non-const pointer, but cvtColor only reads it; bytesPerRow as the step
        // allows padded rows.
        const cv::Mat bgra(image.height, image.width, CV_8UC4, const_cast<uchar*>(image.pixels),
                           size_t(image.bytesPerRow));
        cv::Mat grey;
        cv::cvtColor(bgra, grey, cv::COLOR_BGRA2GRAY);
        if (grey.cols > detectionWidth) {
            // Example: 1280x720 gives height round(720 * 320 / 1280) = 180; max keeps a very wide
            // strip at least one row tall.
            const int height = std::max(1, int(std::lround(double(grey.rows) * detectionWidth / grey.cols)));
            cv::resize(grey, grey, cv::Size(detectionWidth, height), 0, 0, cv::INTER_AREA);
        }

        std::vector<cv::Rect> found;
        m_cascade->detectMultiScale(grey, found, scaleStep, minNeighbours);

        // Dividing by the scaled size gives fractions that hold for the original image too.
        const double width = grey.cols;
        const double height = grey.rows;
        std::vector<QRectF> faces;
        faces.reserve(found.size());
        for (const cv::Rect& face : found) {
            // OpenCV counts rows from the top; the rectangles we hand on count from the bottom.
            faces.emplace_back(face.x / width, 1.0 - (face.y + face.height) / height, face.width / width,
                               face.height / height);
        }
        return faces;
    } catch (const cv::Exception&) {
        return std::nullopt;
    }
}

} // namespace vellomar::platform
