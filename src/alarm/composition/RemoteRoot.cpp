#include "alarm/composition/RemoteRoot.h"

#include "alarm/AppDataDirectory.h"
#include "platform/linux/cloud/LocalCloudDatabase.h"

namespace vellomar {

RemoteRoot::RemoteRoot(platform::Services& services) : m_cloudDatabase(services.cloudDatabase.get())
{
    if (!m_cloudDatabase) {
        // The first use of the application data folder, so a legacy folder is moved here.
        m_ownCloudDatabase = std::make_unique<platform::LocalCloudDatabase>(
            platform::LocalCloudDatabase::chosenFolder(*services.defaults, appDataDirectory()),
            *services.clock);
        m_cloudDatabase = m_ownCloudDatabase.get();
    }
}

RemoteRoot::~RemoteRoot() = default;

} // namespace vellomar
