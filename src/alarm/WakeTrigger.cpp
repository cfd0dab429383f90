#include "alarm/WakeTrigger.h"

namespace vellomar {

WakeTrigger::WakeTrigger(platform::WorkspaceNotificationCenter& notificationCenter)
    : m_notificationCenter(notificationCenter)
{
}

std::optional<TriggerStartError> WakeTrigger::start(EmitCallback emitCallback)
{
    if (!m_observers.empty())
        return std::nullopt;
    // No debounce: a wake that posts both notifications fires twice, and the state machine
    // absorbs the second firing.
    for (const auto notification :
         {platform::WorkspaceNotification::didWake, platform::WorkspaceNotification::screensDidWake}) {
        m_observers.push_back(m_notificationCenter.addObserver(
            notification, [emitCallback, kind = m_kind] { emitCallback(kind); }));
    }
    return std::nullopt;
}

void WakeTrigger::stop()
{
    m_observers.clear();
}

} // namespace vellomar
