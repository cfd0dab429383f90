#pragma once

#include "platform/Clock.h"
#include "platform/EventTapBackend.h"
#include "platform/HotKeyRegistrar.h"
#include "platform/UserDefaults.h"

#include <memory>

namespace vellomar::platform {

// The operating-system services the components reach through interfaces. The Linux
// implementations are built by makeLinuxServices(); tests fill it with fakes.
struct Services {
    std::unique_ptr<Clock> clock;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<EventTapBackend> eventTaps;
    std::unique_ptr<HotKeyRegistrar> hotKeys;
};

} // namespace vellomar::platform
