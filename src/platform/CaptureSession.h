#pragma once

#include "platform/CameraDevices.h"
#include "platform/SerialQueue.h"
#include "platform/VideoFrame.h"

#include <functional>

namespace vellomar::platform {

// The camera session: one input and one output delivering 32-bit BGRA frames. It is
// configured once and then started and stopped as often as needed. Used from one serial
// queue only.
class CaptureSession {
public:
    using FrameHandler = std::function<void(const VideoFrame&)>;

    virtual ~CaptureSession() = default;

    // Makes the session's input for `device`; false with a description of the failure when
    // it cannot.
    virtual bool makeInput(const CameraDevice& device, QString& failure) = 0;
    // Adds the input made last; false when the session cannot take it.
    virtual bool addInput() = 0;
    // Adds the frame output: `handler` runs on `queue` for each frame, one at a time. A frame
    // that arrives while the queue is still busy with an earlier one is discarded.
    virtual bool addOutput(SerialQueue& queue, FrameHandler handler) = 0;

    virtual bool isRunning() const = 0;
    virtual void startRunning() = 0;
    virtual void stopRunning() = 0;
};

} // namespace vellomar::platform
