#pragma once

#include <qcoro/qcorotask.h>

namespace vellomar {

// Loads the list of browsers subscribed to alerts, so the first alert of an incident does not
// wait for it. Main thread only.
class BrowserListLoader {
public:
    virtual ~BrowserListLoader() = default;

    virtual QCoro::Task<void> loadDevices() = 0;
};

} // namespace vellomar
