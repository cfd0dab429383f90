#pragma once

#include <functional>

namespace vellomar::platform {

// Tells the program that its own connection to the display broke (another program closed it,
// or the display server went away). The toolkit then ends the process: only what the callback
// does before returning still happens.
class DisplayLossNotice {
public:
    virtual ~DisplayLossNotice() = default;

    // Called at most once, on the main thread, just before the process ends.
    virtual void setCallback(std::function<void()> callback) = 0;
};

} // namespace vellomar::platform
