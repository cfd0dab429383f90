#pragma once

#include "alarm/Trigger.h"
#include "platform/PowerSources.h"

#include <memory>

namespace vellomar {

// Fires when the power adapter is unplugged: only on the edge from AC to battery power.
// Main thread only.
class PowerTrigger final : public Trigger {
public:
    explicit PowerTrigger(platform::PowerSources& powerSources);

    TriggerKind kind() const override { return m_kind; }
    std::optional<TriggerStartError> start(EmitCallback emit) override;
    void stop() override;

private:
    void powerSourcesChanged();

    platform::PowerSources& m_powerSources;
    const TriggerKind m_kind = TriggerKind::power;
    std::unique_ptr<platform::PowerSourceNotificationSource> m_runLoopSource; // present while watching
    EmitCallback m_emit;
    bool m_wasOnACPower = true; // the AC state seen at the last check
};

} // namespace vellomar
