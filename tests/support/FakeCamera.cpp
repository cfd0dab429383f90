/*
 * The capture session logs each setup call into `calls` and can be scripted to fail at making the
 * input, adding it or adding the output. Frames reach the handler only through deliver, which
 * posts them to the queue given to addOutput, and only while running. The face detector and the
 * JPEG encoder count or keep their inputs and fail on demand. makeFrame builds frames that co-own
 * their pixel buffer.
 */
#include "support/FakeCamera.h"

namespace vellomar::test {

platform::CameraDevice FakeCameraDevices::camera(const QString& name, bool builtIn)
{
    platform::CameraDevice device;
    device.name = name;
    device.isBuiltIn = builtIn;
    return device;
}

void FakeCaptureSession::deliver(const platform::VideoFrame& frame)
{
    // Frames sent before addOutput succeeds, or while not running, are dropped.
    if (!m_queue || !m_running)
        return;
    // The frame is captured by value, so it and its shared pixel storage live until the queue runs
    // the task.
    m_queue->dispatch([this, frame] {
        if (m_handler)
            m_handler(frame);
    });
}

bool FakeCaptureSession::makeInput(const platform::CameraDevice& device, QString& failure)
{
    calls << QStringLiteral("makeInput ") + device.name;
    if (inputFailure) {
        failure = *inputFailure;
        return false;
    }
    return true;
}

bool FakeCaptureSession::addInput()
{
    calls << QStringLiteral("addInput");
    return !refusesInput;
}

bool FakeCaptureSession::addOutput(platform::SerialQueue& queue, FrameHandler handler)
{
    calls << QStringLiteral("addOutput");
    if (refusesOutput)
        return false;
    m_queue = &queue;
    m_handler = std::move(handler);
    return true;
}

void FakeCaptureSession::startRunning()
{
    calls << QStringLiteral("startRunning");
    m_running = true;
}

void FakeCaptureSession::stopRunning()
{
    calls << QStringLiteral("stopRunning");
    m_running = false;
}

std::optional<std::vector<QRectF>> FakeFaceDetector::detectFaces(const platform::BgraImage&)
{
    ++detections;
    if (fails)
        return std::nullopt;
    return faces;
}

std::optional<QByteArray> FakeJpegEncoder::encode(const platform::BgraImage& image, double quality)
{
    // Checked against the count before this call is pushed, so index 0 fails the first call;
    // failed calls are still recorded.
    const bool fails = failingCalls.contains(encoded.size());
    encoded.push_back(image);
    qualities.push_back(quality);
    if (fails)
        return std::nullopt;
    return QStringLiteral("jpeg %1x%2").arg(image.width).arg(image.height).toUtf8();
}

platform::VideoFrame makeFrame(int width, int height)
{
    // Four bytes per pixel, each set to 0x80; the size is computed in size_t rather than int.
    auto pixels =
        std::make_shared<std::vector<uchar>>(std::size_t(width) * std::size_t(height) * 4, uchar(0x80));
    platform::VideoFrame frame;
    frame.image = platform::BgraImage{pixels->data(), width, height, width * 4};
    // The image only points into the buffer; the shared_ptr keeps that buffer alive as long as any
    // copy of the frame.
    frame.storage = pixels;
    return frame;
}

} // namespace vellomar::test
