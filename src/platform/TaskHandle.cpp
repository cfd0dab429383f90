/*
 * Every copy of a TaskHandle shares one State. cancel sets the flag once and runs each waker that
 * is still registered. onCancel keeps only a weak pointer to its waker, so dropping the returned
 * token unregisters it.
 */
#include "platform/TaskHandle.h"

namespace vellomar::platform {

struct TaskHandle::State {
    bool cancelled = false;
    std::vector<std::weak_ptr<std::function<void()>>> wakers;
};

TaskHandle::TaskHandle() : m_state(std::make_shared<State>()) {}

void TaskHandle::cancel() const
{
    if (m_state->cancelled)
        return;
    m_state->cancelled = true;
    // Moved out before any waker is called, so a waker that registers again or cancels cannot
    // alter the vector being walked.
    auto wakers = std::move(m_state->wakers);
    for (const auto& weak : wakers) {
        if (auto wake = weak.lock())
            (*wake)();
    }
}

bool TaskHandle::isCancelled() const
{
    return m_state->cancelled;
}

std::shared_ptr<void> TaskHandle::onCancel(std::function<void()> wake) const
{
    auto registration = std::make_shared<std::function<void()>>(std::move(wake));
    if (m_state->cancelled) {
        (*registration)();
        return registration;
    }
    // Prunes the entries whose tokens are gone, so repeated registrations do not grow the list.
    std::erase_if(m_state->wakers, [](const auto& weak) { return weak.expired(); });
    m_state->wakers.push_back(registration);
    return registration;
}

} // namespace vellomar::platform
