#include "platform/linux/LinuxServices.h"

#include "platform/linux/fileviewer/DBusFileViewer.h"

namespace vellomar::platform {

Services makeLinuxServices()
{
    Services services;
    services.clock = std::make_unique<SystemClock>();
    services.defaults = std::make_unique<UserDefaults>(UserDefaults::standardFilePath());
    services.fileViewer = std::make_unique<DBusFileViewer>();
    return services;
}

} // namespace vellomar::platform
