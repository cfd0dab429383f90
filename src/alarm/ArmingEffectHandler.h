#pragma once

#include "alarm/Permission.h"
#include "alarm/TriggerKind.h"
#include "platform/TaskHandle.h"

#include <qcoro/qcorotask.h>

namespace vellomar {

// Carries out the effects of the arming state machine that touch other components.
// Held weakly by the machine; every operation is called on the main thread.
class ArmingEffectHandler {
public:
    virtual ~ArmingEffectHandler() = default;

    // The permissions that block arming (empty when arming may proceed). `callingTask` is the
    // machine's arming task, which the preparation checks for cancellation.
    virtual QCoro::Task<PermissionSet> prepareArming(platform::TaskHandle callingTask) = 0;
    virtual void stopTriggers() = 0;
    virtual void engageInputLock() = 0;
    virtual void releaseInputLock() = 0;
    virtual void startIncident(TriggerKind kind) = 0;
    virtual void stopIncident() = 0;
    // True when the owner proved who they are.
    virtual QCoro::Task<bool> authenticateDisarm() = 0;
    virtual void recordFalseAlarm(TriggerKind kind, double secondsIntoGrace) = 0;
};

} // namespace vellomar
