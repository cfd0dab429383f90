#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace vellomar::platform {

// The stored handle of a running asynchronous step. Cancelling is cooperative: the step
// checks isCancelled() after each await, and a sleep on the handle ends at once.
class TaskHandle {
public:
    TaskHandle();

    void cancel() const;
    bool isCancelled() const;

    // Runs `wake` when the handle is cancelled; the returned token keeps the registration alive.
    std::shared_ptr<void> onCancel(std::function<void()> wake) const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace vellomar::platform
