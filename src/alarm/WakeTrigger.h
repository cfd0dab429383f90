#pragma once

#include "alarm/Trigger.h"
#include "platform/WorkspaceNotificationCenter.h"

#include <memory>
#include <vector>

namespace vellomar {

// Fires each time the machine or its displays wake (the lid being opened). Main thread only.
class WakeTrigger final : public Trigger {
public:
    explicit WakeTrigger(platform::WorkspaceNotificationCenter& notificationCenter);

    TriggerKind kind() const override { return m_kind; }
    std::optional<TriggerStartError> start(EmitCallback emit) override;
    void stop() override;

private:
    platform::WorkspaceNotificationCenter& m_notificationCenter;
    const TriggerKind m_kind = TriggerKind::wake;
    std::vector<std::unique_ptr<platform::NotificationObserver>> m_observers;
};

} // namespace vellomar
