#pragma once

#include <functional>

namespace vellomar::platform {

// Tells when a tray (the desktop's notification area, which holds the application's icon)
// appears while the program runs: a desktop panel that starts after the program, or one that
// was restarted.
class TrayHostNotice {
public:
    virtual ~TrayHostNotice() = default;

    // Called on the main thread each time a tray appears, once the toolkit has seen it too.
    virtual void setCallback(std::function<void()> callback) = 0;
};

} // namespace vellomar::platform
