#pragma once

#include "platform/WorkspaceNotificationCenter.h"

#include <functional>
#include <memory>

namespace vellomar::platform {

// The desktop's accessibility wish for less motion on screen. Main thread only.
class ReduceMotionSetting {
public:
    virtual ~ReduceMotionSetting() = default;

    // Off where the desktop has no such setting.
    virtual bool isOn() const = 0;
    // Calls `changed` on the main thread each time the setting changes, for as long as the
    // returned observer lives.
    virtual std::unique_ptr<NotificationObserver> observeChanges(std::function<void()> changed) = 0;
};

} // namespace vellomar::platform
