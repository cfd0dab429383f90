/*
 * Runs CaptureService over fake cameras, session, face detector and JPEG encoder, on a manual
 * queue and clock, so frames and submitted work advance only when a test says so. CaptureRig
 * starts the service with callbacks that record detections and stills, then feeds it frames. Each
 * frame is delivered to the session and the queue is drained, so the service has handled it before
 * the next check. The tests cover the still schedule, crop geometry, encoder and detector
 * failures, restart and stop ordering, configuration failures and camera choice.
 */
#include "alarm/CaptureService.h"
#include "support/FakeCamera.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/ManualQueue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace vellomar;
using platform::CameraAuthorization;
using test::FakeCameraDevices;

namespace {

// The schedule cases bear out 5.0 as the spacing between stills, 2.5 as how long a due still waits
// for a face, and 0.15 as the shortest gap between detections.
constexpr CapturePolicy incidentPolicy{5.0, 2.5, 0.15};
// Frames at 25 per second: every fourth one (0.16 s apart) is a detection frame.
constexpr double framePeriod = 0.04;

struct Still {
    double at; // seconds since the start
    bool face;
    std::optional<QByteArray> crop;
};

// The service over fakes, on a queue and a clock that move only when the test says so.
struct CaptureRig {
    // The built-in camera is also the default and the only listed device. The raw queue pointer is
    // taken before ownership moves into the service, and it stays valid while service lives.
    CaptureRig()
    {
        cameras.builtIn = FakeCameraDevices::camera(QStringLiteral("Built-in"));
        cameras.defaultDevice = cameras.builtIn;
        cameras.builtInAndExternal = {*cameras.builtIn};
        auto manualQueue = std::make_unique<test::ManualQueue>();
        queue = manualQueue.get();
        service = std::make_unique<CaptureService>(
            CaptureService::Platform{cameras, session, faces, jpeg, clock}, std::move(manualQueue));
    }

    // Resets the origin for Still::at, so a second call measures from the restart. runAll is
    // needed because start only submits work to the queue.
    void start(CapturePolicy policy = incidentPolicy)
    {
        startTime = clock.monotonicSeconds();
        const auto error = service->start(
            policy, [this](const std::vector<QRectF>& found) { detections.push_back(found); },
            [this](const CapturedStill& still) {
                stills.push_back(
                    {clock.monotonicSeconds() - startTime, still.faceDetected, still.faceCropJPEG});
                capturedAt.push_back(still.capturedAt);
            });
        ASSERT_FALSE(error);
        queue->runAll();
    }

    void sendFrame(const platform::VideoFrame& frame)
    {
        session.deliver(frame);
        queue->runAll();
    }

    // Sends a frame every `framePeriod` until `until` seconds after the start (first frame at
    // the current time), with a face in view whenever `faceAt` says so.
    void runFrames(double until, const std::function<bool(double)>& faceAt)
    {
        // The 1e-9 slack absorbs rounding from adding 0.04 over and over; without it, a clock a
        // hair below the end time would send one frame too many.
        while (clock.monotonicSeconds() - startTime < until - 1e-9) {
            faces.faces = faceAt(clock.monotonicSeconds() - startTime) ? std::vector<QRectF>{face}
                                                                       : std::vector<QRectF>{};
            sendFrame(frame);
            clock.advance(framePeriod);
        }
    }

    std::vector<double> stillTimes() const
    {
        std::vector<double> times;
        for (const auto& still : stills)
            times.push_back(std::round(still.at * 100) / 100);
        return times;
    }

    test::ManualClock clock;
    FakeCameraDevices cameras;
    test::FakeCaptureSession session;
    test::FakeFaceDetector faces;
    test::FakeJpegEncoder jpeg;
    test::ManualQueue* queue = nullptr;
    // Declared after clock and the fakes handed to it, so it is destroyed before them, since
    // members are destroyed in reverse order.
    std::unique_ptr<CaptureService> service;

    const platform::VideoFrame frame = test::makeFrame(200, 100);
    const QRectF face{0.25, 0.5, 0.1, 0.2};
    double startTime = 0;
    std::vector<Still> stills;
    std::vector<QDateTime> capturedAt;
    std::vector<std::vector<QRectF>> detections;
};

class CaptureServiceTest : public ::testing::Test, public CaptureRig {};

TEST_F(CaptureServiceTest, startFailsAtOnceWhenTheCameraIsNotAuthorized)
{
    // Both states fail synchronously: the error comes back from start itself, and nothing is
    // submitted to the queue.
    for (const auto status : {CameraAuthorization::notDetermined, CameraAuthorization::denied}) {
        cameras.authorization = status;
        const auto error = service->start(incidentPolicy, nullptr, [](const CapturedStill&) {});
        EXPECT_EQ(error, CaptureService::StartError::cameraPermissionMissing);
        EXPECT_EQ(queue->pending(), 0u);
    }
    EXPECT_TRUE(session.calls.isEmpty());
}

struct ScheduleCase {
    const char* name;
    std::function<bool(double)> faceAt;
    double until;
    std::vector<double> stillTimes;
    std::vector<bool> withFace;
};

TEST_F(CaptureServiceTest, takesStillsOnDetectionFramesAsThePolicySays)
{
    // Traced with detections every 0.16 s. With no face, the first still comes at the first
    // detection at or after 2.5, which is 2.56; the next is due at 10.06 and taken at 10.08, then
    // 17.58 at 17.6. With a face, 5.0 falls to 5.12 and 10.12 to 10.24. In the third case the
    // still due at 7.56 sees a face and is taken at the next detection, 7.68.
    const std::vector<ScheduleCase> cases{
        // Without a face each still waits out the face wait: every interval + faceWait.
        {"no face ever", [](double) { return false; }, 20, {2.56, 10.08, 17.6}, {false, false, false}},
        // With a face each still is taken as soon as it falls due.
        {"face throughout",
         [](double) { return true; },
         16,
         {0, 5.12, 10.24, 15.36},
         {true, true, true, true}},
        // A face seen while a due still waits takes it at once.
        {"face from 6 s", [](double t) { return t >= 6; }, 10, {2.56, 7.68}, {false, true}},
    };
    for (const auto& scenario : cases) {
        SCOPED_TRACE(scenario.name);
        // The fixture's rig is reused across rows; the clock keeps running, and start() only moves
        // the origin.
        stills.clear();
        start();
        runFrames(scenario.until, scenario.faceAt);
        EXPECT_EQ(stillTimes(), scenario.stillTimes);
        std::vector<bool> withFace;
        for (const auto& still : stills) {
            withFace.push_back(still.face);
            EXPECT_EQ(still.crop.has_value(), still.face);
        }
        EXPECT_EQ(withFace, scenario.withFace);
    }
}

TEST_F(CaptureServiceTest, framesCloserThanTheDetectionIntervalAreNotLookedAtEvenWhenAStillIsOverdue)
{
    start();
    sendFrame(frame);
    clock.advance(2.45);
    sendFrame(frame); // a detection, too early for a still without a face
    clock.advance(0.1);
    sendFrame(frame); // overdue, but only 0.1 s after the last detection
    EXPECT_EQ(faces.detections, 2);
    EXPECT_EQ(detections.size(), 2u);
    EXPECT_TRUE(stills.empty());
    // At 2.61 the frame is 0.16 s past the last detection, so it is looked at and takes the
    // overdue still without a face.
    clock.advance(0.06);
    sendFrame(frame);
    EXPECT_EQ(stillTimes(), std::vector<double>{2.61});
}

TEST_F(CaptureServiceTest, aFaceInTheFirstFrameGivesAStillWithACropOfTheFirstLargestFaceGrownAndClipped)
{
    // Two faces of equal area and a smaller one; the first large one is at the left edge.
    faces.faces = {{0.0, 0.5, 0.1, 0.2}, {0.6, 0.2, 0.1, 0.2}, {0.4, 0.4, 0.05, 0.05}};
    start();
    sendFrame(frame);

    ASSERT_EQ(stills.size(), 1u);
    EXPECT_EQ(detections, std::vector<std::vector<QRectF>>{faces.faces});
    EXPECT_EQ(capturedAt, std::vector<QDateTime>{clock.now()});
    // Face (0, 50, 20, 20) in pixels from the bottom left, grown to (-6, 44, 32, 32), clipped
    // to (0, 44, 26, 32): rows 24 to 55 from the top.
    ASSERT_EQ(jpeg.encoded.size(), 2u);
    // Encode call 0 is the full frame and call 1 is the crop.
    const auto& crop = jpeg.encoded[1];
    // The crop points into the frame's own buffer: 24 rows of 200 pixels at 4 bytes each puts it
    // 19200 bytes in.
    EXPECT_EQ(crop.pixels - frame.image->pixels, 24 * 200 * 4);
    EXPECT_EQ(QSize(crop.width, crop.height), QSize(26, 32));
    EXPECT_EQ(stills[0].crop, QByteArray("jpeg 26x32"));
    EXPECT_EQ(jpeg.qualities, (std::vector<double>{0.7, 0.7}));
}

TEST_F(CaptureServiceTest, aFailedEncodingKeepsTheScheduleAndAFailedCropOnlyLosesTheCrop)
{
    faces.faces = {face};
    jpeg.failingCalls = {0, 2}; // the first still, then the crop of the second
    start();
    sendFrame(frame);
    EXPECT_TRUE(stills.empty());
    // Call 0 failed, so the still stayed due. The next detection, 0.16 s on, succeeds at call 1
    // and fails at call 2, the crop, so the still arrives with a face and no crop.
    clock.advance(0.16);
    sendFrame(frame);
    ASSERT_EQ(stills.size(), 1u);
    EXPECT_TRUE(stills[0].face);
    EXPECT_FALSE(stills[0].crop);
}

TEST_F(CaptureServiceTest, framesWithoutAnImageAreIgnored)
{
    start();
    sendFrame(platform::VideoFrame{});
    EXPECT_EQ(faces.detections, 0);
    EXPECT_TRUE(detections.empty());
}

TEST_F(CaptureServiceTest, aFailedDetectionCountsAsNoFace)
{
    faces.fails = true;
    start();
    sendFrame(frame);
    EXPECT_EQ(detections, std::vector<std::vector<QRectF>>{{}});
    // This is exactly the face wait, so the due still is taken here without a face.
    clock.advance(2.5);
    sendFrame(frame);
    ASSERT_EQ(stills.size(), 1u);
    EXPECT_FALSE(stills[0].face);
}

TEST_F(CaptureServiceTest, aSecondStartRestartsTheScheduleAndKeepsTheSessionRunning)
{
    start();
    runFrames(2.0, [](double) { return false; });
    start(); // the face wait begins again now
    runFrames(5.0, [](double) { return false; });
    // Measured from the second start. The face wait began again there, so no still came about 0.5
    // s after it, when 2.5 s from the first start had passed.
    EXPECT_EQ(stillTimes(), std::vector<double>{2.56});
    EXPECT_EQ(session.calls, QStringList({"makeInput Built-in", "addInput", "addOutput", "startRunning"}));
}

TEST_F(CaptureServiceTest, stopAndStartRunInSubmissionOrderAfterTheFrameInFlight)
{
    faces.faces = {face};
    start();
    session.deliver(frame); // in flight when the stop is submitted
    service->stop();
    session.deliver(frame); // after the stop: ignored
    service->start(incidentPolicy, nullptr, [this](const CapturedStill&) {
        stills.push_back({0, true, {}});
    });
    EXPECT_EQ(stills.size(), 0u);
    // Drained in submission order. The in-flight frame is handled while the session is still
    // running, giving the one still and one detection; then the stop runs, then the new start. The
    // frame delivered after the stop is never looked at.
    queue->runAll();

    EXPECT_EQ(stills.size(), 1u);
    EXPECT_EQ(faces.detections, 1);
    EXPECT_EQ(session.calls, QStringList({"makeInput Built-in", "addInput", "addOutput", "startRunning",
                                          "stopRunning", "startRunning"}));
    EXPECT_TRUE(session.isRunning());

    service->stop();
    queue->runAll();
    sendFrame(frame);
    EXPECT_FALSE(session.isRunning());
    EXPECT_EQ(faces.detections, 1);
}

TEST(CaptureServiceConfigurationTest, aFailureIsLoggedDeliversNothingAndIsRetriedOnTheNextStart)
{
    struct Case {
        const char* expectedLog;
        std::function<void(CaptureRig&)> breakIt;
    };
    const std::vector<Case> cases{
        {"no camera available", [](CaptureRig& t) { t.cameras.builtIn = t.cameras.defaultDevice = {}; }},
        {"camera input failed: Device busy", [](CaptureRig& t) { t.session.inputFailure = "Device busy"; }},
        {"cannot add camera input", [](CaptureRig& t) { t.session.refusesInput = true; }},
        {"cannot add video output", [](CaptureRig& t) { t.session.refusesOutput = true; }},
    };
    for (const auto& scenario : cases) {
        SCOPED_TRACE(scenario.expectedLog);
        CaptureRig t;
        test::LogCapture logs;
        scenario.breakIt(t);
        t.start();
        // Exactly one error line in the capture category, naming the step that failed.
        EXPECT_EQ(logs.messages("capture", platform::LogLevel::error), QStringList{scenario.expectedLog});
        EXPECT_FALSE(t.session.isRunning());
        EXPECT_FALSE(t.session.calls.contains("startRunning"));

        // After repair, the next start configures again, and the first frame, which has a face,
        // gives a still.
        t.cameras.builtIn = t.cameras.defaultDevice = FakeCameraDevices::camera("Built-in");
        t.session.inputFailure.reset();
        t.session.refusesInput = t.session.refusesOutput = false;
        t.faces.faces = {t.face};
        t.start();
        t.sendFrame(t.frame);
        EXPECT_EQ(t.stills.size(), 1u);
    }
}

TEST_F(CaptureServiceTest, withOnlyAnExternalCameraTheDefaultDeviceIsUsed)
{
    cameras.builtIn.reset();
    cameras.defaultDevice = FakeCameraDevices::camera("USB camera", false);
    cameras.builtInAndExternal = {*cameras.defaultDevice};
    EXPECT_TRUE(service->hasCamera());
    start();
    EXPECT_EQ(session.calls.value(0), "makeInput USB camera");
}

TEST_F(CaptureServiceTest, hasCameraWhenAnyCameraOrADefaultDeviceExists)
{
    const auto device = FakeCameraDevices::camera("camera");
    struct Case {
        std::vector<platform::CameraDevice> builtInAndExternal;
        std::optional<platform::CameraDevice> defaultDevice;
        bool hasCamera;
    };
    for (const auto& [listed, defaultDevice, expected] :
         std::vector<Case>{{{device}, std::nullopt, true}, {{}, device, true}, {{}, std::nullopt, false}}) {
        cameras.builtInAndExternal = listed;
        cameras.defaultDevice = defaultDevice;
        EXPECT_EQ(service->hasCamera(), expected);
    }
}

TEST(CaptureServiceGeometryTest, largestFaceIsTheFirstOfTheGreatestArea)
{
    using Faces = std::vector<QRectF>;
    EXPECT_EQ(CaptureService::largestFace({}), std::nullopt);
    // Areas are 0.01, 0.02 and 0.02, so the first of the two equal ones wins.
    EXPECT_EQ(
        CaptureService::largestFace(Faces{{0, 0, 0.1, 0.1}, {0.5, 0.5, 0.2, 0.1}, {0.2, 0.2, 0.1, 0.2}}),
        QRectF(0.5, 0.5, 0.2, 0.1));
    EXPECT_EQ(CaptureService::largestFace(Faces{{0, 0, 0.1, 0.1}, {0.5, 0.5, 0.1, 0.3}}),
              QRectF(0.5, 0.5, 0.1, 0.3));
}

TEST(CaptureServiceGeometryTest, faceCropRectGrowsThirtyPercentEachSideAndClipsToTheImage)
{
    struct Case {
        QRectF face;
        QRectF extent;
        QRectF crop;
    };
    // Each side grows by 30% of the face's pixel size. In the first case, 200 by 100 grows by 60
    // and 30 to 320 by 160 at (340, 170). The second face, (0, 90, 20, 10) in pixels, grows to
    // (-6, 87, 32, 16) and is clipped to (0, 87, 26, 13).
    const std::vector<Case> cases{
        {{0.4, 0.4, 0.2, 0.2}, {0, 0, 1000, 500}, {340, 170, 320, 160}}, // inside: 1.6 times the face
        {{0.0, 0.9, 0.2, 0.1}, {0, 0, 100, 100}, {0, 87, 26, 13}},       // bottom-left corner, top edge
        {{0.9, 0.0, 0.1, 0.1}, {0, 0, 100, 100}, {87, 0, 13, 13}},       // right and bottom edges
        {{0.4, 0.4, 0.2, 0.2}, {0, 0, 100.9, 50.9}, {34, 17, 32, 16}},   // extent truncated to whole pixels
    };
    for (const auto& c : cases) {
        const QRectF crop = CaptureService::faceCropRect(c.face, c.extent);
        EXPECT_NEAR(crop.x(), c.crop.x(), 1e-9);
        EXPECT_NEAR(crop.y(), c.crop.y(), 1e-9);
        EXPECT_NEAR(crop.width(), c.crop.width(), 1e-9);
        EXPECT_NEAR(crop.height(), c.crop.height(), 1e-9);
    }
}

} // namespace
