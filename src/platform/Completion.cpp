#include "platform/Completion.h"

namespace vellomar::platform {

namespace {

template <typename State> struct CompletionAwaiter {
    std::shared_ptr<State> state;

    bool await_ready() const noexcept { return state->complete; }
    void await_suspend(std::coroutine_handle<> waiter) { state->waiters.push_back(waiter); }
    void await_resume() const noexcept {}
};

} // namespace

Completion::Completion() : m_state(std::make_shared<State>()) {}

void Completion::complete() const
{
    if (m_state->complete)
        return;
    m_state->complete = true;
    // A resumed waiter may wait on this event again or drop the last copy of it.
    const std::shared_ptr<State> keep = m_state;
    for (const auto waiter : std::exchange(keep->waiters, {}))
        waiter.resume();
}

bool Completion::isComplete() const
{
    return m_state->complete;
}

QCoro::Task<> Completion::wait() const
{
    // A named awaiter: GCC 12 destroys a temporary one twice.
    CompletionAwaiter<State> awaiter{m_state};
    co_await awaiter;
}

} // namespace vellomar::platform
