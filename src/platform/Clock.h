#pragma once

#include "platform/TaskHandle.h"

#include <QDateTime>
#include <QtGlobal>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vellomar::platform {

// Every delay in the application goes through a Clock, so tests can run on virtual time.
class Clock {
public:
    Clock();
    // Ends every sleep on a handle that is still waiting, as a cancellation of its handle, so that
    // no step stays suspended with nothing left to wake it.
    virtual ~Clock();
    Clock(const Clock&) = delete;
    Clock& operator=(const Clock&) = delete;

    // Wall-clock time (UTC).
    virtual QDateTime now() const = 0;
    // Seconds on a monotonic clock that keeps counting while the machine sleeps.
    virtual double monotonicSeconds() const = 0;

    // Sleeps `seconds` on the monotonic clock; ends early when `task` is cancelled, and when the
    // clock is destroyed first, which cancels `task`. Callers check the handle afterwards to tell
    // the two apart, and a cancelled step touches neither the clock nor its owner again.
    QCoro::Task<> sleep(double seconds, TaskHandle task);
    // A sleep that nothing ends early: if the clock is destroyed first, the step never resumes.
    // A step that may outlive the clock sleeps on a handle.
    QCoro::Task<> sleep(double seconds);

    // Calls `fire` once, `seconds` from now, on the thread that owns the clock.
    virtual quint64 startTimer(double seconds, std::function<void()> fire) = 0;
    virtual void cancelTimer(quint64 id) = 0;

private:
    struct Sleeper;
    struct SleepAwaiter;
    QCoro::Task<> sleepOn(double seconds, std::optional<TaskHandle> task);

    std::vector<std::weak_ptr<Sleeper>> m_sleepers;
};

// The production clock. Its timers run on the boot-time clock, which keeps counting while the
// machine is suspended, and fire on the event loop of the thread that made the clock.
class SystemClock final : public Clock {
public:
    SystemClock();
    ~SystemClock() override;

    QDateTime now() const override;
    double monotonicSeconds() const override;
    quint64 startTimer(double seconds, std::function<void()> fire) override;
    void cancelTimer(quint64 id) override;

private:
    struct Timers;
    std::unique_ptr<Timers> m_timers;
};

} // namespace vellomar::platform
