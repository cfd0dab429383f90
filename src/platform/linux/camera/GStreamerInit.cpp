/*
 * Initialises GStreamer at most once per process, even across threads, and remembers whether that
 * worked; later calls only return the answer. A failure is logged once.
 */
#include "platform/linux/camera/GStreamerInit.h"

#include "platform/Logger.h"

#include <gst/gst.h>

#include <mutex>

namespace vellomar::platform {

bool ensureGStreamer()
{
    static std::once_flag once;
    static bool initialised = false;
    std::call_once(once, [] {
        GError* error = nullptr;
        // No command-line arguments are passed to GStreamer.
        initialised = gst_init_check(nullptr, nullptr, &error);
        if (!initialised) {
            Logger(QStringLiteral("capture"))
                .error("gstreamer unavailable: %s", QString::fromUtf8(error ? error->message : "?"));
            g_clear_error(&error);
        }
    });
    return initialised;
}

} // namespace vellomar::platform
