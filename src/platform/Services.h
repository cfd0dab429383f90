#pragma once

#include "platform/Clock.h"
#include "platform/CloudDatabase.h"
#include "platform/UserDefaults.h"

#include <memory>

namespace vellomar::platform {

// The operating-system services the components reach through interfaces. The Linux
// implementations are built by makeLinuxServices(); tests fill it with fakes.
struct Services {
    std::unique_ptr<Clock> clock;
    std::unique_ptr<UserDefaults> defaults;
    // Left empty by makeLinuxServices(): the composition root builds the local one, since its
    // default folder lies in the application data folder.
    std::unique_ptr<CloudDatabase> cloudDatabase;
};

} // namespace vellomar::platform
