#pragma once

#include "platform/Clock.h"
#include "platform/LocationSource.h"
#include "platform/PowerSources.h"
#include "platform/FileViewer.h"
#include "platform/CloudDatabase.h"
#include "platform/UserDefaults.h"
#include "platform/WorkspaceNotificationCenter.h"

#include <memory>

namespace vellomar::platform {

// The operating-system services the components reach through interfaces. The Linux
// implementations are built by makeLinuxServices(); tests fill it with fakes.
struct Services {
    std::unique_ptr<Clock> clock;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<LocationSource> location;
    std::unique_ptr<PowerSources> powerSources;
    std::unique_ptr<WorkspaceNotificationCenter> workspaceNotifications;
    std::unique_ptr<FileViewer> fileViewer;
    // Left empty by makeLinuxServices(): the composition root builds the local one, since its
    // default folder lies in the application data folder.
    std::unique_ptr<CloudDatabase> cloudDatabase;
};

} // namespace vellomar::platform
