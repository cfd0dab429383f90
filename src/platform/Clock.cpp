#include "platform/Clock.h"

#include <QObject>
#include <QSocketNotifier>

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <coroutine>
#include <cstring>
#include <ctime>
#include <map>

namespace vellomar::platform {

// A suspended sleep. Whichever comes first wakes it, once: its timer, its handle's
// cancellation or the clock's end.
struct Clock::Sleeper {
    std::coroutine_handle<> coroutine;
    std::optional<TaskHandle> task;
    bool resumed = false;
    quint64 timerId = 0;
    std::shared_ptr<void> cancelRegistration;

    void wake()
    {
        if (resumed)
            return;
        resumed = true;
        cancelRegistration.reset();
        coroutine.resume();
    }
};

struct Clock::SleepAwaiter {
    Clock& clock;
    double seconds;
    std::optional<TaskHandle> task;
    std::shared_ptr<Sleeper> sleeper = std::make_shared<Sleeper>();

    bool await_ready() const noexcept { return (task && task->isCancelled()) || !(seconds > 0); }

    void await_suspend(std::coroutine_handle<> coroutine)
    {
        sleeper->coroutine = coroutine;
        sleeper->task = task;
        std::erase_if(clock.m_sleepers, [](const auto& weak) { return weak.expired(); });
        clock.m_sleepers.push_back(sleeper);

        std::weak_ptr<Sleeper> weak = sleeper;
        sleeper->timerId = clock.startTimer(seconds, [weak] {
            if (auto asleep = weak.lock())
                asleep->wake();
        });
        if (!task)
            return;
        Clock* theClock = &clock;
        sleeper->cancelRegistration = task->onCancel([weak, theClock] {
            if (auto asleep = weak.lock(); asleep && !asleep->resumed) {
                theClock->cancelTimer(asleep->timerId);
                asleep->wake();
            }
        });
    }

    void await_resume() const noexcept {}
};

Clock::Clock() = default;

Clock::~Clock()
{
    std::vector<std::shared_ptr<Sleeper>> asleep;
    for (const auto& weak : std::exchange(m_sleepers, {})) {
        if (auto sleeper = weak.lock(); sleeper && !sleeper->resumed && sleeper->task)
            asleep.push_back(sleeper);
    }
    // The timers went with the clock that derives from this one: no cancellation may reach for them.
    for (const auto& sleeper : asleep)
        sleeper->cancelRegistration.reset();
    for (const auto& sleeper : asleep) {
        sleeper->task->cancel();
        sleeper->wake();
    }
}

QCoro::Task<> Clock::sleep(double seconds, TaskHandle task)
{
    return sleepOn(seconds, std::move(task));
}

QCoro::Task<> Clock::sleep(double seconds)
{
    return sleepOn(seconds, std::nullopt);
}

QCoro::Task<> Clock::sleepOn(double seconds, std::optional<TaskHandle> task)
{
    // A named awaiter: GCC 12 destroys a temporary one twice.
    SleepAwaiter awaiter{*this, seconds, std::move(task)};
    co_await awaiter;
}

// One timerfd on CLOCK_BOOTTIME, armed for the earliest deadline. A QTimer would count on
// CLOCK_MONOTONIC, which stops while the machine sleeps.
struct SystemClock::Timers {
    QObject context;
    int fd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
    quint64 nextId = 1;
    // (deadline in boot-time seconds, id) -> callback; ids keep equal deadlines in start order.
    std::map<std::pair<double, quint64>, std::function<void()>> pending;

    void arm();
    void fireDue(double now);
};

void SystemClock::Timers::arm()
{
    itimerspec spec{}; // all zero disarms
    if (!pending.empty()) {
        // Rounded up, so that the wake-up never comes before the deadline it is for.
        const auto due = std::llround(std::ceil(pending.begin()->first.first * 1e9));
        spec.it_value.tv_sec = time_t(due / 1000000000);
        spec.it_value.tv_nsec = long(due % 1000000000);
    }
    timerfd_settime(fd, TFD_TIMER_ABSTIME, &spec, nullptr);
}

void SystemClock::Timers::fireDue(double now)
{
    // One at a time, so that a callback may still cancel a timer due at the same moment. A
    // timer started by a callback is due after `now` and waits for the next wake-up.
    while (!pending.empty() && pending.begin()->first.first <= now) {
        auto fire = std::move(pending.extract(pending.begin()).mapped());
        fire();
    }
    arm();
}

SystemClock::SystemClock() : m_timers(std::make_unique<Timers>())
{
    m_timers->fd = timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_timers->fd < 0)
        qFatal("no boot-time timer: %s", std::strerror(errno));
    m_timers->notifier = std::make_unique<QSocketNotifier>(m_timers->fd, QSocketNotifier::Read);
    QObject::connect(m_timers->notifier.get(), &QSocketNotifier::activated, &m_timers->context, [this] {
        std::uint64_t expirations = 0;
        while (::read(m_timers->fd, &expirations, sizeof expirations) < 0 && errno == EINTR) {
        }
        m_timers->fireDue(monotonicSeconds());
    });
}

SystemClock::~SystemClock()
{
    m_timers->notifier.reset();
    ::close(m_timers->fd);
}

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
    // Not a number fires at once; an endless delay never does, within reason.
    const double delay = std::isnan(seconds) ? 0.0 : std::clamp(seconds, 0.0, 1.0e9);
    const bool wasEarliest = m_timers->pending.empty();
    const auto key = std::pair{monotonicSeconds() + delay, id};
    m_timers->pending.emplace(key, std::move(fire));
    if (wasEarliest || m_timers->pending.begin()->first == key)
        m_timers->arm();
    return id;
}

void SystemClock::cancelTimer(quint64 id)
{
    const auto found = std::find_if(m_timers->pending.begin(), m_timers->pending.end(),
                                    [id](const auto& entry) { return entry.first.second == id; });
    if (found == m_timers->pending.end())
        return;
    const bool wasEarliest = found == m_timers->pending.begin();
    m_timers->pending.erase(found);
    if (wasEarliest)
        m_timers->arm();
}

} // namespace vellomar::platform
