#pragma once

#include <functional>

namespace vellomar {

// Watches the owner's cloud for a disarm request from their phone while the alarm is armed.
// Main thread only.
class RemoteDisarmPoller {
public:
    virtual ~RemoteDisarmPoller() = default;

    // Starts polling; `onDisarm` is called on the main thread for an accepted request.
    virtual void start(std::function<void()> onDisarm) = 0;
    // Stops polling; safe when it never started.
    virtual void stop() = 0;
};

} // namespace vellomar
