#include "platform/Clock.h"

#include <QObject>
#include <QTimer>

#include <cmath>
#include <coroutine>
#include <ctime>
#include <map>

namespace vellomar::platform {

namespace {

struct SleepAwaiter {
    Clock& clock;
    double seconds;
    TaskHandle task;

    struct Waiter {
        std::coroutine_handle<> coroutine;
        bool resumed = false;
        quint64 timerId = 0;
        std::shared_ptr<void> cancelRegistration;
    };
    std::shared_ptr<Waiter> waiter = std::make_shared<Waiter>();

    bool await_ready() const noexcept { return task.isCancelled() || !(seconds > 0); }

    void await_suspend(std::coroutine_handle<> coroutine)
    {
        waiter->coroutine = coroutine;
        std::weak_ptr<Waiter> weak = waiter;
        Clock* theClock = &clock;
        waiter->timerId = clock.startTimer(seconds, [weak] {
            if (auto w = weak.lock(); w && !w->resumed) {
                w->resumed = true;
                w->cancelRegistration.reset();
                w->coroutine.resume();
            }
        });
        waiter->cancelRegistration = task.onCancel([weak, theClock] {
            if (auto w = weak.lock(); w && !w->resumed) {
                w->resumed = true;
                theClock->cancelTimer(w->timerId);
                w->coroutine.resume();
            }
        });
    }

    void await_resume() const noexcept {}
};

} // namespace

QCoro::Task<> Clock::sleep(double seconds, TaskHandle task)
{
    // A named awaiter: GCC 12 destroys a temporary one twice.
    SleepAwaiter awaiter{*this, seconds, task};
    co_await awaiter;
}

struct SystemClock::Timers {
    QObject context;
    quint64 nextId = 1;
    std::map<quint64, QTimer*> running;
};

SystemClock::SystemClock() : m_timers(std::make_unique<Timers>()) {}

SystemClock::~SystemClock() = default;

QDateTime SystemClock::now() const
{
    return QDateTime::currentDateTimeUtc();
}

double SystemClock::monotonicSeconds() const
{
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

quint64 SystemClock::startTimer(double seconds, std::function<void()> fire)
{
    const quint64 id = m_timers->nextId++;
    auto* timer = new QTimer(&m_timers->context);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    const double ms = std::isfinite(seconds) ? std::clamp(seconds * 1000.0, 0.0, 2.0e9) : 0.0;
    QObject::connect(timer, &QTimer::timeout, timer, [this, id, fire = std::move(fire)] {
        if (auto it = m_timers->running.find(id); it != m_timers->running.end()) {
            it->second->deleteLater();
            m_timers->running.erase(it);
        }
        fire();
    });
    m_timers->running.emplace(id, timer);
    timer->start(int(std::llround(ms)));
    return id;
}

void SystemClock::cancelTimer(quint64 id)
{
    if (auto it = m_timers->running.find(id); it != m_timers->running.end()) {
        it->second->stop();
        it->second->deleteLater();
        m_timers->running.erase(it);
    }
}

} // namespace vellomar::platform
