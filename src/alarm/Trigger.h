#pragma once

#include "alarm/Permission.h"
#include "alarm/TriggerKind.h"

#include <functional>
#include <optional>

namespace vellomar {

// Why a trigger could not start watching.
struct TriggerStartError {
    Permission permission;
    bool operator==(const TriggerStartError&) const = default;
};

// One way the unattended machine notices someone. Main thread only.
class Trigger {
public:
    using EmitCallback = std::function<void(TriggerKind)>;

    virtual ~Trigger() = default;

    virtual TriggerKind kind() const = 0;
    // Begins watching; `emit` is called on the main thread with kind() each time the trigger
    // fires. An error means the trigger is not watching.
    virtual std::optional<TriggerStartError> start(EmitCallback emit) = 0;
    // Stops watching and drops the callback; safe on a trigger that never started.
    virtual void stop() = 0;
};

} // namespace vellomar
