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
    // The process is about to end: writes the summary of the running incident, or of one that
    // `trigger` starts now, before returning. Nothing else of the incident can happen.
    virtual void recordBeforeTheEnd(TriggerKind trigger) = 0;
};

} // namespace vellomar
