#pragma once

#include "platform/Clock.h"
#include "support/Printers.h"

#include <map>
#include <utility>

namespace vellomar::test {

// Virtual time: nothing moves until advance(), which fires due timers in order.
class ManualClock final : public platform::Clock {
public:
    ManualClock();

    QDateTime now() const override { return m_wall; }
    double monotonicSeconds() const override { return m_monotonic; }
    quint64 startTimer(double seconds, std::function<void()> fire) override;
    void cancelTimer(quint64 id) override;

    // Moves time forward, firing every timer that falls due on the way, earliest first.
    void advance(double seconds);
    void setNow(const QDateTime& wall)
    {
        m_wallBase = wall;
        m_monotonicAtWallBase = m_monotonic;
        m_wall = wall;
    }
    std::size_t pendingTimers() const { return m_timers.size(); }

private:
    void moveTo(double monotonic);

    QDateTime m_wall;
    double m_monotonic = 1000.0;
    // Wall time follows monotonic time from here, rounded once rather than at every step.
    QDateTime m_wallBase;
    double m_monotonicAtWallBase = 1000.0;
    quint64 m_nextId = 1;
    // (due, id) -> callback; ids keep timers due at the same moment in start order.
    std::map<std::pair<double, quint64>, std::function<void()>> m_timers;
};

} // namespace vellomar::test
