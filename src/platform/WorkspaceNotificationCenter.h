#pragma once

#include <functional>
#include <memory>

namespace vellomar::platform {

enum class WorkspaceNotification {
    didWake,        // the machine woke from sleep
    screensDidWake, // the displays woke
};

// An observer added to the notification center; destroying it removes it.
class NotificationObserver {
public:
    virtual ~NotificationObserver() = default;
};

// The desktop's workspace notifications. Main thread only.
class WorkspaceNotificationCenter {
public:
    virtual ~WorkspaceNotificationCenter() = default;

    // Calls `received` on the main thread each time `notification` is posted, for as long as
    // the returned observer lives. Never fails: where the notification's source is missing,
    // the observer simply never calls.
    virtual std::unique_ptr<NotificationObserver> addObserver(WorkspaceNotification notification,
                                                              std::function<void()> received) = 0;
};

} // namespace vellomar::platform
