/*
 * A virtual clock keeps its timers in a map ordered by due time, then start id. advance() takes
 * them out one by one, moving monotonic and wall time to each due moment before firing it.
 */
#include "support/ManualClock.h"

#include <cmath>

namespace vellomar::test {

ManualClock::ManualClock() : m_wall(QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC)), m_wallBase(m_wall)
{
}

quint64 ManualClock::startTimer(double seconds, std::function<void()> fire)
{
    const quint64 id = m_nextId++;
    // A delay that is negative, zero, NaN or infinite becomes 0, so that timer fires on the next
    // advance(), even advance(0).
    const double delay = std::isfinite(seconds) && seconds > 0 ? seconds : 0;
    m_timers.emplace(std::pair{m_monotonic + delay, id}, std::move(fire));
    return id;
}

void ManualClock::cancelTimer(quint64 id)
{
    std::erase_if(m_timers, [id](const auto& entry) { return entry.first.second == id; });
}

void ManualClock::advance(double seconds)
{
    const double target = m_monotonic + seconds;
    // The 1e-9 slack lets a timer due exactly at the target fire despite rounding. Timers that a
    // callback starts are seen on the next pass.
    while (!m_timers.empty() && m_timers.begin()->first.first <= target + 1e-9) {
        auto node = m_timers.extract(m_timers.begin());
        moveTo(node.key().first);
        node.mapped()();
    }
    moveTo(target);
}

void ManualClock::moveTo(double monotonic)
{
    m_monotonic = monotonic;
    m_wall = m_wallBase.addMSecs(qint64(std::llround((m_monotonic - m_monotonicAtWallBase) * 1000.0)));
}

} // namespace vellomar::test
