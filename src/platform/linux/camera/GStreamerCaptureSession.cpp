/*
 * Runs a GStreamer pipeline from a camera source through a converter into an app sink, and hands
 * each newest frame, as BGRA, to a handler on a serial queue. The set-up order is makeInput,
 * addInput, addOutput, then startRunning; each step returns false when the step before it has not
 * happened. Two threads meet here: GStreamer's streaming thread calls onNewSample and
 * onBusMessage, which only post work to the queue under m_deliveryMutex, and the queue then pulls
 * the frame or stops a failed pipeline. This object owns its own references to the elements
 * alongside the pipeline's.
 */
#include "platform/linux/camera/GStreamerCaptureSession.h"

#include "platform/Logger.h"
#include "platform/linux/camera/GStreamerInit.h"

#include <gst/video/video.h>

namespace vellomar::platform {

namespace {

const Logger log(QStringLiteral("capture"));

// Keeps a pulled sample mapped for as long as a copy of the frame exists.
struct MappedSample {
    // Holds the one reference to the pulled sample; the destructor unmaps first, then drops it.
    GstSample* sample = nullptr;
    GstVideoFrame frame{};
    bool mapped = false;

    ~MappedSample()
    {
        if (mapped)
            gst_video_frame_unmap(&frame);
        gst_sample_unref(sample);
    }
};

VideoFrame frameOf(GstSample* sample)
{
    // The frame's storage shares ownership of the mapping, so the image pixels stay valid while
    // any copy of the frame exists.
    auto mapped = std::make_shared<MappedSample>();
    mapped->sample = sample;
    VideoFrame frame;
    frame.storage = mapped;
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstVideoInfo info;
    // A sample whose caps or buffer are missing, or whose format is not BGRA, gives a frame with
    // storage but no image.
    if (caps == nullptr || buffer == nullptr || !gst_video_info_from_caps(&info, caps) ||
        GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_BGRA)
        return frame;
    mapped->mapped = gst_video_frame_map(&mapped->frame, &info, buffer, GST_MAP_READ);
    if (!mapped->mapped)
        return frame;
    frame.image = BgraImage{static_cast<const uchar*>(GST_VIDEO_FRAME_PLANE_DATA(&mapped->frame, 0)),
                            GST_VIDEO_FRAME_WIDTH(&mapped->frame), GST_VIDEO_FRAME_HEIGHT(&mapped->frame),
                            GST_VIDEO_FRAME_PLANE_STRIDE(&mapped->frame, 0)};
    return frame;
}

// Drops the reference, if there is one, and clears the pointer, so a second call does nothing.
void release(GstElement*& element)
{
    if (element)
        gst_object_unref(element);
    element = nullptr;
}

} // namespace

GStreamerCaptureSession::GStreamerCaptureSession() = default;

GStreamerCaptureSession::~GStreamerCaptureSession()
{
    {
        // The queue may be gone already: nothing more is handed to it.
        std::lock_guard lock(m_deliveryMutex);
        // Cleared under the lock the streaming thread takes, so once this block ends no callback
        // can post to the queue.
        m_queue = nullptr;
    }
    if (m_pipeline) {
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(m_pipeline));
        // Removing the sync handler keeps onBusMessage from reaching this object once it is gone.
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
    }
    // An input that was made but never added is in no bin, so it is stopped separately.
    if (m_madeInput)
        gst_element_set_state(m_madeInput, GST_STATE_NULL);
    release(m_madeInput);
    release(m_input);
    release(m_convert);
    release(m_sink);
    release(m_pipeline);
}

bool GStreamerCaptureSession::makeInput(const CameraDevice& device, QString& failure)
{
    if (!m_pipeline) {
        if (!ensureGStreamer()) {
            failure = QStringLiteral("GStreamer is not available");
            return false;
        }
        // Sinking takes ownership of the new pipeline's floating reference, which release drops in
        // the destructor.
        m_pipeline = GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("camera")));
        GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(m_pipeline));
        // Nobody polls the bus: the handler notes failures and drops every message.
        gst_bus_set_sync_handler(bus, &onBusMessage, this, nullptr);
        gst_object_unref(bus);
    }
    GstElement* element = nullptr;
    GError* error = nullptr;
    if (device.handle) {
        element = gst_device_create_element(GST_DEVICE(device.handle.get()), "camera");
    } else {
        const QByteArray description = device.sourceDescription.toUtf8();
        // TRUE ghosts the bin's unlinked pads, so the parsed description links like a single
        // source element.
        element = gst_parse_bin_from_description(description.constData(), TRUE, &error);
    }
    // A parse may return an element and still set an error; either case counts as failure.
    if (element == nullptr || error != nullptr) {
        failure = error ? QString::fromUtf8(error->message)
                        : QStringLiteral("no source element for %1").arg(device.name);
        g_clear_error(&error);
        if (element)
            gst_object_unref(gst_object_ref_sink(element));
        return false;
    }
    // A newer makeInput replaces an input that was made and not yet added.
    release(m_madeInput);
    m_madeInput = GST_ELEMENT(gst_object_ref_sink(element));
    return true;
}

bool GStreamerCaptureSession::addInput()
{
    if (!m_pipeline || !m_madeInput)
        return false;
    if (m_input) {
        // An earlier configuration that failed later left its input behind.
        gst_element_set_state(m_input, GST_STATE_NULL);
        gst_bin_remove(GST_BIN(m_pipeline), m_input);
        release(m_input);
    }
    // The pipeline takes its own reference, and ours moves from m_madeInput to m_input; on failure
    // the made input stays for another try.
    if (!gst_bin_add(GST_BIN(m_pipeline), m_madeInput))
        return false;
    m_input = m_madeInput;
    m_madeInput = nullptr;
    return true;
}

bool GStreamerCaptureSession::addOutput(SerialQueue& queue, FrameHandler handler)
{
    if (!m_input)
        return false;
    // The converter and sink are made and linked once; later calls only link a new input to the
    // converter.
    if (!m_sink) {
        GstElement* convert = gst_element_factory_make("videoconvert", "convert");
        GstElement* sink = gst_element_factory_make("appsink", "frames");
        if (!convert || !sink) {
            if (convert)
                gst_object_unref(gst_object_ref_sink(convert));
            if (sink)
                gst_object_unref(gst_object_ref_sink(sink));
            return false;
        }
        m_convert = GST_ELEMENT(gst_object_ref_sink(convert));
        m_sink = GST_ELEMENT(gst_object_ref_sink(sink));
        GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRA", nullptr);
        // drop and max-buffers 1 keep only the newest frame in the sink, and no last sample is
        // held beside it.
        g_object_set(m_sink, "caps", caps, "drop", TRUE, "max-buffers", 1u, "enable-last-sample", FALSE,
                     nullptr);
        gst_caps_unref(caps);
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = &onNewSample;
        gst_app_sink_set_callbacks(GST_APP_SINK(m_sink), &callbacks, this, nullptr);
        gst_bin_add_many(GST_BIN(m_pipeline), m_convert, m_sink, nullptr);
        if (!gst_element_link(m_convert, m_sink))
            return false;
    }
    if (!gst_element_link(m_input, m_convert))
        return false;
    std::lock_guard lock(m_deliveryMutex);
    m_queue = &queue;
    m_handler = std::move(handler);
    return true;
}

// Running means started with no error reported since.
bool GStreamerCaptureSession::isRunning() const
{
    return m_running && !m_failed;
}

void GStreamerCaptureSession::startRunning()
{
    if (!m_pipeline)
        return;
    // Going to NULL first makes a second start restart the pipeline.
    if (m_running)
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
    m_failed = false;
    // An asynchronous state change is not a failure, so the session counts as running while the
    // camera still starts.
    m_running = gst_element_set_state(m_pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
    if (!m_running)
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
}

void GStreamerCaptureSession::stopRunning()
{
    if (m_pipeline)
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
    m_running = false;
}

GstFlowReturn GStreamerCaptureSession::onNewSample(GstAppSink*, gpointer self)
{
    auto* session = static_cast<GStreamerCaptureSession*>(self);
    std::lock_guard lock(session->m_deliveryMutex);
    // At most one delivery is posted at a time, however many samples arrive before the queue runs
    // it.
    if (session->m_queue && !session->m_deliveryPending) {
        session->m_deliveryPending = true;
        session->m_queue->dispatch([session] { session->deliverLatestFrame(); });
    }
    return GST_FLOW_OK;
}

void GStreamerCaptureSession::deliverLatestFrame()
{
    FrameHandler handler;
    {
        std::lock_guard lock(m_deliveryMutex);
        // Cleared before the pull, so a sample that arrives during the pull posts a new delivery.
        m_deliveryPending = false;
        handler = m_handler;
    }
    // Zero timeout: the pull never blocks the queue and may find no sample.
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(m_sink), 0);
    // The handler copy is called outside the lock, so a slow handler does not stall the streaming
    // thread.
    if (sample && handler)
        handler(frameOf(sample));
    else if (sample)
        gst_sample_unref(sample);
}

// Runs synchronously on whichever thread posts the message, so it only logs, sets the flag and
// posts work to the queue.
GstBusSyncReply GStreamerCaptureSession::onBusMessage(GstBus*, GstMessage* message, gpointer self)
{
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        log.error("camera pipeline failed: %s", QString::fromUtf8(error ? error->message : "?"));
        g_clear_error(&error);
        auto* session = static_cast<GStreamerCaptureSession*>(self);
        session->m_failed = true;
        // A streaming thread cannot take its own pipeline down; the queue can.
        std::lock_guard lock(session->m_deliveryMutex);
        if (session->m_queue)
            session->m_queue->dispatch([session] { session->releaseFailedPipeline(); });
    }
    return GST_BUS_DROP;
}

// Runs on the queue, not on the thread that reported the error; stopping takes the pipeline to
// NULL and so lets the camera go.
void GStreamerCaptureSession::releaseFailedPipeline()
{
    // A start since the failure has begun the pipeline again.
    if (m_failed && m_running)
        stopRunning();
}

} // namespace vellomar::platform
