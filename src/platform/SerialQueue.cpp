/*
 * ThreadQueue runs posted closures one at a time on a thread of its own. dispatch appends under
 * the mutex and signals the condition; run waits, takes the front item and runs it with the lock
 * released. The destructor sets the closing flag, wakes the thread and joins it once the queue is
 * drained.
 */
#include "platform/SerialQueue.h"

#include <pthread.h>

namespace vellomar::platform {

// m_thread is the last member declared, so the thread starts only after the mutex, the condition
// and the deque are built.
ThreadQueue::ThreadQueue(QString label) : m_label(std::move(label)), m_thread([this] { run(); }) {}

ThreadQueue::~ThreadQueue()
{
    {
        std::lock_guard lock(m_mutex);
        m_closing = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void ThreadQueue::dispatch(std::function<void()> work)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_closing)
            return;
        m_work.push_back(std::move(work));
    }
    m_wake.notify_one();
}

void ThreadQueue::run()
{
    // The kernel keeps 15 characters of a thread name: the label's last component is the telling part.
    const QByteArray name = m_label.section(QLatin1Char('.'), -1).left(15).toUtf8();
    pthread_setname_np(pthread_self(), name.constData());

    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_closing || !m_work.empty(); });
        // The wait ends with an empty queue only when closing, so work queued before destruction
        // still runs before the thread returns.
        if (m_work.empty())
            return;
        auto work = std::move(m_work.front());
        m_work.pop_front();
        // Released while the work runs, so a dispatch from inside that work, or from another
        // thread, does not deadlock.
        lock.unlock();
        work();
        lock.lock();
    }
}

} // namespace vellomar::platform
