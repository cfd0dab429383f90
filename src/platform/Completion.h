#pragma once

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <memory>
#include <vector>

namespace vellomar::platform {

// A one-time event that any number of steps can wait for, before or after it happens; copies
// share the event. Main thread only.
class Completion {
public:
    Completion();

    void complete() const;
    bool isComplete() const;

    // Resumes once complete() has been called; at once when it already was.
    QCoro::Task<> wait() const;

private:
    struct State {
        bool complete = false;
        std::vector<std::coroutine_handle<>> waiters;
    };
    std::shared_ptr<State> m_state;
};

} // namespace vellomar::platform
