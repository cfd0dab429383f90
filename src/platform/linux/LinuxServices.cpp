#include "platform/linux/LinuxServices.h"

#include "platform/linux/x11/X11EventTapBackend.h"
#include "platform/linux/x11/X11HotKeyRegistrar.h"

namespace vellomar::platform {

Services makeLinuxServices()
{
    Services services;
    services.clock = std::make_unique<SystemClock>();
    services.defaults = std::make_unique<UserDefaults>(UserDefaults::standardFilePath());
    services.eventTaps = std::make_unique<X11EventTapBackend>();
    services.hotKeys = std::make_unique<X11HotKeyRegistrar>();
    return services;
}

} // namespace vellomar::platform
