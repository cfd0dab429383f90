#pragma once

namespace vellomar::platform {

// What the desktop session lets this application do with the keyboard and the pointer.
// Asking shows nothing: the session decides, so the answers are checks only. Main thread.
class InputAccess {
public:
    virtual ~InputAccess() = default;

    // Whether the application may listen to keyboard and pointer use everywhere in the session.
    virtual bool canListenToInput() const = 0;
    // Whether it may take the keyboard and the pointer for itself (to swallow input while locked).
    virtual bool canGrabInput() const = 0;
};

} // namespace vellomar::platform
