#pragma once

#include "alarm/TriggerKind.h"

namespace vellomar {

// Runs the incident that an expired grace period starts: the lock screen, the camera, the
// records. The composition root hands the machine's startIncident and stopIncident effects to
// it. Main thread only.
class IncidentRunner {
public:
    virtual ~IncidentRunner() = default;

    // Starts an incident set off by `trigger`; does nothing while one is running.
    virtual void start(TriggerKind trigger) = 0;
    // Ends the running incident; does nothing when none is running.
    virtual void stop() = 0;
};

} // namespace vellomar
