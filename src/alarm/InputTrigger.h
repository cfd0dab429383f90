#pragma once

#include "alarm/EventTap.h"
#include "alarm/Trigger.h"

#include <memory>

namespace vellomar {

// Fires when the keyboard or the pointer is used, seen through a listening event tap.
// Main thread only.
class InputTrigger final : public Trigger {
public:
    explicit InputTrigger(std::unique_ptr<EventTap> tap);

    TriggerKind kind() const override { return TriggerKind::input; }
    EventTap& tap() { return *m_tap; }

    // Fails with inputMonitoring when the system refuses the tap.
    std::optional<TriggerStartError> start(EmitCallback emitTrigger) override;
    void stop() override;

private:
    std::unique_ptr<EventTap> m_tap;
};

} // namespace vellomar
