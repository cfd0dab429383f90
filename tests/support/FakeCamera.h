#pragma once

#include "platform/CameraDevices.h"
#include "platform/CaptureSession.h"
#include "platform/FaceRectangleDetector.h"
#include "platform/JpegEncoder.h"

#include <QStringList>

#include <atomic>
#include <set>
#include <vector>

namespace vellomar::test {

// Camera discovery and authorization as the test sets them.
class FakeCameraDevices final : public platform::CameraDevices {
public:
    std::optional<platform::CameraDevice> builtIn;
    std::optional<platform::CameraDevice> defaultDevice;
    std::vector<platform::CameraDevice> builtInAndExternal;
    platform::CameraAuthorization authorization = platform::CameraAuthorization::authorized;

    // A device with nothing but a name.
    static platform::CameraDevice camera(const QString& name, bool builtIn = true);

    std::optional<platform::CameraDevice> builtInCamera() const override { return builtIn; }
    std::optional<platform::CameraDevice> defaultCamera() const override { return defaultDevice; }
    std::vector<platform::CameraDevice> builtInAndExternalCameras() const override
    {
        return builtInAndExternal;
    }
    platform::CameraAuthorization authorizationStatus() const override { return authorization; }
};

// A capture session that records what it is asked and delivers the frames the test sends.
class FakeCaptureSession final : public platform::CaptureSession {
public:
    std::optional<QString> inputFailure;
    bool refusesInput = false;
    bool refusesOutput = false;
    QStringList calls; // "makeInput <name>", "addInput", "addOutput", "startRunning", "stopRunning"

    // Hands `frame` to the output on its queue, as the camera would.
    void deliver(const platform::VideoFrame& frame);

    bool makeInput(const platform::CameraDevice& device, QString& failure) override;
    bool addInput() override;
    bool addOutput(platform::SerialQueue& queue, FrameHandler handler) override;
    bool isRunning() const override { return m_running; }
    void startRunning() override;
    void stopRunning() override;

private:
    platform::SerialQueue* m_queue = nullptr;
    FrameHandler m_handler;
    std::atomic<bool> m_running = false; // read by benchmarks off the capture thread
};

// Answers the faces the test sets (or a failure) and counts its detections.
class FakeFaceDetector final : public platform::FaceRectangleDetector {
public:
    std::vector<QRectF> faces;
    bool fails = false;
    int detections = 0;

    std::optional<std::vector<QRectF>> detectFaces(const platform::BgraImage&) override;
};

// Answers "jpeg WxH" for each image and keeps the images it was given.
class FakeJpegEncoder final : public platform::JpegEncoder {
public:
    std::set<std::size_t> failingCalls; // 0 is the first call
    std::vector<platform::BgraImage> encoded;
    std::vector<double> qualities;

    std::optional<QByteArray> encode(const platform::BgraImage& image, double quality) override;
};

// A BGRA frame of the given size whose pixels live as long as the frame.
platform::VideoFrame makeFrame(int width, int height);

} // namespace vellomar::test
