#include "platform/linux/camera/GStreamerCaptureSession.h"
#include "alarm/CaptureService.h"
#include "platform/linux/camera/GStreamerCameraDevices.h"
#include "platform/linux/faces/OpenCvFaceRectangleDetector.h"
#include "platform/linux/jpeg/TurboJpegEncoder.h"
#include "support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>

using namespace vellomar;

namespace {

// The first detection frame takes a still, face or not.
constexpr CapturePolicy stillAtOnce{5.0, 0.0, 0.15};

// The real camera stack, with a photo played as a 30-frame-a-second video standing in for the camera.
class PhotoCamera {
public:
    explicit PhotoCamera(const QString& sourcePipeline)
        : m_defaults(m_folder.filePath("defaults.json")), m_cameras(withSource(m_defaults, sourcePipeline))
    {
    }

    static QString photo(const char* name)
    {
        return QStringLiteral("filesrc location=\"%1/%2\" ! pngdec ! imagefreeze ! capsfilter "
                              "caps=video/x-raw,framerate=30/1")
            .arg(qEnvironmentVariable("VELLOMAR_TEST_FIXTURES"), QLatin1String(name));
    }

    // Starts the capture and waits (10 s at most) for the first still.
    std::optional<CapturedStill> firstStill()
    {
        {
            std::lock_guard lock(m_mutex);
            m_still.reset();
        }
        const auto error = m_service.start(
            stillAtOnce,
            [this](const std::vector<QRectF>& faces) {
                std::lock_guard lock(m_mutex);
                m_faces.push_back(faces);
            },
            [this](const CapturedStill& still) {
                std::lock_guard lock(m_mutex);
                if (!m_still)
                    m_still = still;
                m_arrived.notify_all();
            });
        if (error)
            return std::nullopt;
        std::unique_lock lock(m_mutex);
        m_arrived.wait_for(lock, std::chrono::seconds(10), [this] { return m_still.has_value(); });
        return m_still;
    }

    std::vector<std::vector<QRectF>> faces()
    {
        std::lock_guard lock(m_mutex);
        return m_faces;
    }

    CaptureService& service() { return m_service; }

private:
    static const platform::UserDefaults& withSource(platform::UserDefaults& defaults, const QString& pipeline)
    {
        defaults.setString(platform::GStreamerCameraDevices::sourcePipelineKey, pipeline);
        return defaults;
    }

    QTemporaryDir m_folder;
    platform::UserDefaults m_defaults;
    platform::GStreamerCameraDevices m_cameras;
    platform::GStreamerCaptureSession m_session;
    platform::OpenCvFaceRectangleDetector m_detector;
    platform::TurboJpegEncoder m_jpeg;
    platform::SystemClock m_clock;
    // Declared before the service, which may still call back while it finishes its queue.
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::optional<CapturedStill> m_still;
    std::vector<std::vector<QRectF>> m_faces;
    CaptureService m_service{{m_cameras, m_session, m_detector, m_jpeg, m_clock}};
};

// Whether this process still has `path` open.
bool isOpenHere(const QString& path)
{
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : descriptors.entryList(QDir::Files | QDir::System))
        if (QFile::symLinkTarget(descriptors.filePath(fd)) == path)
            return true;
    return false;
}

QSize decodedSize(const QByteArray& jpeg)
{
    return QImage::fromData(jpeg, "JPEG").size();
}

TEST(GStreamerCaptureSessionTest, aPortraitGivesAStillWithAFaceAndACropBothValidJpegs)
{
    PhotoCamera camera(PhotoCamera::photo("astronaut.png"));
    EXPECT_TRUE(camera.service().hasCamera());
    const auto still = camera.firstStill();
    ASSERT_TRUE(still);
    EXPECT_TRUE(still->faceDetected);
    EXPECT_EQ(decodedSize(still->jpeg), QSize(512, 512));

    // The crop covers the whole pixels of the grown face rectangle.
    const auto faces = camera.faces();
    ASSERT_FALSE(faces.empty());
    ASSERT_EQ(faces.back().size(), 1u);
    const QRectF crop = CaptureService::faceCropRect(faces.back().front(), QRectF(0, 0, 512, 512));
    const QSize expected(int(std::ceil(crop.right()) - std::floor(crop.left())),
                         int(std::ceil(crop.bottom()) - std::floor(crop.top())));
    ASSERT_TRUE(still->faceCropJPEG);
    EXPECT_EQ(decodedSize(*still->faceCropJPEG), expected);
}

TEST(GStreamerCaptureSessionTest, aStillLifeGivesAStillWithoutAFaceOrACrop)
{
    PhotoCamera camera(PhotoCamera::photo("coffee.png"));
    const auto still = camera.firstStill();
    ASSERT_TRUE(still);
    EXPECT_FALSE(still->faceDetected);
    EXPECT_FALSE(still->faceCropJPEG);
    EXPECT_EQ(decodedSize(still->jpeg), QSize(600, 400));
}

TEST(GStreamerCaptureSessionTest, aStoppedCaptureRunsAgainOnTheNextStart)
{
    PhotoCamera camera(PhotoCamera::photo("coffee.png"));
    ASSERT_TRUE(camera.firstStill());
    camera.service().stop();
    const auto still = camera.firstStill();
    ASSERT_TRUE(still);
    EXPECT_EQ(decodedSize(still->jpeg), QSize(600, 400));
}

TEST(GStreamerCaptureSessionTest, aSourceThatCannotBeMadeIsLoggedAndDeliversNothing)
{
    test::LogCapture logs;
    {
        PhotoCamera camera(QStringLiteral("nosuchelement ! imagefreeze"));
        camera.service().start(stillAtOnce, nullptr,
                               [](const CapturedStill&) { ADD_FAILURE() << "a still"; });
    } // the service finishes its queue before it goes
    const QStringList errors = logs.messages("capture", platform::LogLevel::error);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith("camera input failed: ")) << errors[0].toStdString();
}

// A camera that fails while it streams (taken by another program, unplugged) must not stay open
// after the capture stops. Here the photo's file stands in for the device node.
TEST(GStreamerCaptureSessionTest, aSourceThatFailsWhileStreamingIsLetGoWhenTheCaptureStops)
{
    test::LogCapture logs;
    QTemporaryDir folder;
    // As /proc names it: canonical.
    const QString photo =
        QFileInfo(qEnvironmentVariable("VELLOMAR_TEST_FIXTURES") + "/coffee.png").canonicalFilePath();
    ASSERT_FALSE(photo.isEmpty());
    platform::UserDefaults defaults(folder.filePath("defaults.json"));
    // The frame cannot take the size asked for, so streaming fails once it begins.
    defaults.setString(platform::GStreamerCameraDevices::sourcePipelineKey,
                       QStringLiteral("filesrc location=\"%1\" ! pngdec ! imagefreeze ! "
                                      "capsfilter caps=video/x-raw,width=3,height=3")
                           .arg(photo));
    platform::GStreamerCameraDevices cameras(defaults);
    platform::GStreamerCaptureSession session;
    platform::OpenCvFaceRectangleDetector detector;
    platform::TurboJpegEncoder jpeg;
    platform::SystemClock clock;
    {
        CaptureService service({cameras, session, detector, jpeg, clock});
        ASSERT_FALSE(service.start(stillAtOnce, nullptr, [](const CapturedStill&) {}));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !logs.messages("capture", platform::LogLevel::error).isEmpty(); }, 10000));
        EXPECT_TRUE(logs.messages("capture").constFirst().startsWith("camera pipeline failed: "));
        service.stop();
    } // the service finishes its queue before it goes
    EXPECT_FALSE(isOpenHere(photo));
}

} // namespace
