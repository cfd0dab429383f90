#pragma once

#include "platform/SerialQueue.h"

#include <deque>

namespace vellomar::test {

// A serial queue that runs its work only when the test says so, on the test's thread.
class ManualQueue final : public platform::SerialQueue {
public:
    void dispatch(std::function<void()> work) override { m_work.push_back(std::move(work)); }

    std::size_t pending() const { return m_work.size(); }
    // Runs work until none is left, including work submitted meanwhile.
    void runAll()
    {
        while (!m_work.empty()) {
            auto work = std::move(m_work.front());
            m_work.pop_front();
            work();
        }
    }

private:
    std::deque<std::function<void()>> m_work;
};

} // namespace vellomar::test
