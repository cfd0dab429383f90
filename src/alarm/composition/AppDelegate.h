#pragma once

#include "alarm/composition/AppEnvironment.h"

#include <memory>

namespace vellomar {

// The application delegate: builds the composition root and starts it once launching is done.
class AppDelegate {
public:
    explicit AppDelegate(platform::Services& services);

    void applicationDidFinishLaunching();

    AppEnvironment& environment() { return *m_environment; }

private:
    std::unique_ptr<AppEnvironment> m_environment;
};

} // namespace vellomar
