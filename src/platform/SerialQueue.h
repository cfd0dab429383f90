#pragma once

#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace vellomar::platform {

// Runs submitted work one item at a time, in submission order, off the caller's thread.
class SerialQueue {
public:
    virtual ~SerialQueue() = default;

    // Returns at once; `work` runs later on the queue.
    virtual void dispatch(std::function<void()> work) = 0;
};

// A serial queue on a dedicated thread of its own. Destroying it finishes the work already
// submitted, then joins the thread; work submitted afterwards is dropped.
class ThreadQueue final : public SerialQueue {
public:
    explicit ThreadQueue(QString label);
    ~ThreadQueue() override;

    const QString& label() const { return m_label; }
    void dispatch(std::function<void()> work) override;

private:
    void run();

    QString m_label;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_work;
    bool m_closing = false;
    std::thread m_thread;
};

} // namespace vellomar::platform
