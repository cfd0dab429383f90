#pragma once

#include "remote/IncidentInfo.h"

#include <qcoro/qcorotask.h>

namespace vellomar {

// Alerts every browser subscribed to alerts about an incident. Failures are logged where they
// happen. Main thread only.
class BrowserAlertSender {
public:
    virtual ~BrowserAlertSender() = default;

    // Returns when every browser's delivery has ended.
    virtual QCoro::Task<void> send(IncidentInfo incident) = 0;
};

} // namespace vellomar
