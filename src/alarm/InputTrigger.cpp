#include "alarm/InputTrigger.h"

namespace vellomar {

InputTrigger::InputTrigger(std::unique_ptr<EventTap> tap) : m_tap(std::move(tap)) {}

std::optional<TriggerStartError> InputTrigger::start(EmitCallback emitTrigger)
{
    // The callback holds the emit callback and the kind, not the trigger.
    const auto reportInput = [emitTrigger = std::move(emitTrigger), kind = kind()] {
        if (emitTrigger)
            emitTrigger(kind);
    };
    if (!m_tap->start(true, reportInput, nullptr))
        return TriggerStartError{Permission::inputMonitoring};
    return std::nullopt;
}

void InputTrigger::stop()
{
    m_tap->stop();
}

} // namespace vellomar
