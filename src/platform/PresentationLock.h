#pragma once

namespace vellomar::platform {

// While the lock screen is up: keeps the session from being ended, suspended or put to sleep
// (shutdown, sleep, idle, the power, suspend and hibernate keys and the lid switch).
// Main thread only.
class PresentationLock {
public:
    virtual ~PresentationLock() = default;

    virtual void engage() = 0;
    virtual void release() = 0;
};

} // namespace vellomar::platform
