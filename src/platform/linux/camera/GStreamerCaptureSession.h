#pragma once

#include "platform/CaptureSession.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <atomic>
#include <mutex>

namespace vellomar::platform {

// The camera session as a GStreamer pipeline: the camera's source, then
// `videoconvert ! appsink caps=video/x-raw,format=BGRA drop=true max-buffers=1`. The sink keeps
// only the newest frame, and the queue pulls it when it is free, so late frames are dropped.
// Stopping takes the pipeline to NULL, which releases the camera; the pipeline is kept.
// GStreamer is initialised when the first input is made, not at construction.
class GStreamerCaptureSession final : public CaptureSession {
public:
    GStreamerCaptureSession();
    ~GStreamerCaptureSession() override;

    bool makeInput(const CameraDevice& device, QString& failure) override;
    bool addInput() override;
    bool addOutput(SerialQueue& queue, FrameHandler handler) override;

    bool isRunning() const override;
    void startRunning() override;
    void stopRunning() override;

private:
    static GstFlowReturn onNewSample(GstAppSink* sink, gpointer self);
    static GstBusSyncReply onBusMessage(GstBus* bus, GstMessage* message, gpointer self);
    void deliverLatestFrame();
    void releaseFailedPipeline();

    GstElement* m_pipeline = nullptr;
    GstElement* m_madeInput = nullptr; // made, not yet in the pipeline
    GstElement* m_input = nullptr;
    GstElement* m_convert = nullptr;
    GstElement* m_sink = nullptr;
    bool m_running = false;
    // Set from the streaming thread when the pipeline fails (a camera unplugged or taken): it no
    // longer runs, the queue takes it down so the camera is let go, and the next start begins
    // it again.
    std::atomic<bool> m_failed = false;

    std::mutex m_deliveryMutex; // the streaming thread and the queue share these
    SerialQueue* m_queue = nullptr;
    FrameHandler m_handler;
    bool m_deliveryPending = false;
};

} // namespace vellomar::platform
