#include "platform/linux/LinuxServices.h"

#include "platform/linux/auth/LinuxAuthentication.h"

namespace vellomar::platform {

Services makeLinuxServices()
{
    Services services;
    services.clock = std::make_unique<SystemClock>();
    services.defaults = std::make_unique<UserDefaults>(UserDefaults::standardFilePath());
    services.authentication = std::make_unique<LinuxAuthentication>(PamPasswordCheck::defaultConfiguration(),
                                                                    QDBusConnection::systemBus());
    return services;
}

} // namespace vellomar::platform
