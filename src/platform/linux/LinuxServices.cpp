#include "platform/linux/LinuxServices.h"

namespace vellomar::platform {

Services makeLinuxServices()
{
    Services services;
    services.clock = std::make_unique<SystemClock>();
    services.defaults = std::make_unique<UserDefaults>(UserDefaults::standardFilePath());
    return services;
}

} // namespace vellomar::platform
