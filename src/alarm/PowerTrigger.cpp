#include "alarm/PowerTrigger.h"

#include "alarm/PowerStatus.h"
#include "platform/Logger.h"

namespace vellomar {

namespace {
const platform::Logger log(QStringLiteral("power"));
}

PowerTrigger::PowerTrigger(platform::PowerSources& powerSources) : m_powerSources(powerSources) {}

std::optional<TriggerStartError> PowerTrigger::start(EmitCallback emitCallback)
{
    if (m_runLoopSource)
        return std::nullopt;
    m_emit = std::move(emitCallback);
    m_wasOnACPower = PowerStatus::current(m_powerSources).isOnACPower;
    // The source lives no longer than this trigger, so it may call back into it directly.
    m_runLoopSource = m_powerSources.createNotificationSource([this] { powerSourcesChanged(); });
    if (!m_runLoopSource)
        log.error("power source notifications unavailable");
    return std::nullopt;
}

void PowerTrigger::stop()
{
    m_runLoopSource.reset();
    m_emit = nullptr;
}

void PowerTrigger::powerSourcesChanged()
{
    const bool isOnACPower = PowerStatus::current(m_powerSources).isOnACPower;
    if (m_wasOnACPower && !isOnACPower) {
        log.notice("power adapter unplugged");
        // A copy: the state machine may stop this trigger, dropping m_emit, while it runs.
        if (const EmitCallback emitCallback = m_emit)
            emitCallback(m_kind);
    }
    m_wasOnACPower = isOnACPower;
}

} // namespace vellomar
