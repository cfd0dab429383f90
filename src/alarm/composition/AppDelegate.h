#pragma once

#include "alarm/composition/AppEnvironment.h"

#include <memory>

namespace vellomar {

// The application delegate: builds the composition root and starts it once launching is done.
class AppDelegate {
public:
    explicit AppDelegate(platform::Services& services);

    void applicationDidFinishLaunching();
    // The program was started again while this process runs: the panel opens where it can.
    void applicationShouldHandleReopen();
    // The process is about to end on a signal (`cause` says which, for the log): an armed alarm
    // records its incident first.
    void applicationWillTerminate(const QString& cause);

    AppEnvironment& environment() { return *m_environment; }

private:
    std::unique_ptr<AppEnvironment> m_environment;
};

} // namespace vellomar
