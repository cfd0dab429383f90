#pragma once

namespace vellomar::platform {

// Initialises GStreamer once per process; false when it cannot be.
bool ensureGStreamer();

} // namespace vellomar::platform
