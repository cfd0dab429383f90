#pragma once

#include "alarm/CoarseLocation.h"
#include "remote/EvidenceInfo.h"
#include "remote/IncidentInfo.h"

#include <qcoro/qcorotask.h>

namespace vellomar {

// Puts a running incident and its photos into the owner's cloud and alerts the owner.
// Every operation reports nothing to its caller: failures are logged where they happen.
// Main thread only.
class IncidentUploader {
public:
    virtual ~IncidentUploader() = default;

    // Returns when the first save of the incident's record has ended, saved or not.
    virtual QCoro::Task<void> begin(IncidentInfo incident) = 0;
    virtual QCoro::Task<void> addLocation(CoarseLocation location, IncidentInfo incident) = 0;
    virtual QCoro::Task<void> upload(EvidenceInfo evidence) = 0;
    virtual QCoro::Task<void> alertWithoutPhoto(IncidentInfo incident) = 0;
};

} // namespace vellomar
