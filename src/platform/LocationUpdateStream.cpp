/*
 * Queues delivered events and hands them, one per call to next(), to at most one suspended
 * consumer. When nothing is queued and the stream is not finished, next() suspends through
 * NextAwaiter and stores a Waiter. deliver() appends the event and resumes that stored waiter
 * directly. If the consumer's task is cancelled first, the onCancel callback resumes it instead,
 * and await_resume answers Ended.
 */
#include "platform/LocationUpdateStream.h"

#include <coroutine>
#include <utility>

namespace vellomar::platform {

struct LocationUpdateStream::Waiter {
    std::coroutine_handle<> coroutine;
    std::shared_ptr<void> cancelRegistration;
};

struct LocationUpdateStream::NextAwaiter {
    LocationUpdateStream& stream;
    TaskHandle task;

    bool await_ready() const noexcept
    {
        // A finished stream whose queue is empty does not suspend, and await_resume then answers
        // Ended.
        return task.isCancelled() || !stream.m_pending.empty() || stream.m_finished;
    }

    void await_suspend(std::coroutine_handle<> coroutine)
    {
        auto waiter = std::make_shared<Waiter>();
        waiter->coroutine = coroutine;
        stream.m_waiter = waiter;
        // The stream is alive while it still holds the waiter: its owner is the suspended consumer.
        std::weak_ptr<Waiter> weak = waiter;
        LocationUpdateStream* owner = &stream;
        waiter->cancelRegistration = task.onCancel([weak, owner] {
            // deliver() may already have taken and resumed this waiter; comparing it with m_waiter
            // keeps the coroutine from being resumed a second time.
            if (auto pending = weak.lock(); pending && owner->m_waiter == pending) {
                owner->m_waiter.reset();
                pending->coroutine.resume();
            }
        });
    }

    Event await_resume()
    {
        if (task.isCancelled() || stream.m_pending.empty())
            return Ended{};
        Event event = std::move(stream.m_pending.front());
        stream.m_pending.pop_front();
        return event;
    }
};

LocationUpdateStream::LocationUpdateStream() = default;

LocationUpdateStream::~LocationUpdateStream() = default;

QCoro::Task<LocationUpdateStream::Event> LocationUpdateStream::next(TaskHandle task)
{
    // A named awaiter: GCC 12 destroys a temporary one twice.
    NextAwaiter awaiter{*this, task};
    co_return co_await awaiter;
}

void LocationUpdateStream::deliver(Event event)
{
    if (m_finished)
        return;
    m_finished = !std::holds_alternative<LocationUpdate>(event);
    m_pending.push_back(std::move(event));
    if (auto waiter = std::exchange(m_waiter, nullptr)) {
        waiter->cancelRegistration.reset();
        waiter->coroutine.resume();
    }
}

} // namespace vellomar::platform
