#include "alarm/composition/RemoteRoot.h"

#include "alarm/AppDataDirectory.h"
#include "platform/BuildConfig.h"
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
    m_remoteDisarm = std::make_unique<RemoteDisarm>(*m_cloudDatabase, *services.clock);
    m_webPush = std::make_unique<WebPushSender>(
        *m_cloudDatabase, *services.clock,
        WebPushSender::Options{QString::fromUtf8(build::vapidSubject), std::nullopt});
    m_uploader = std::make_unique<CloudKitUploader>(*m_cloudDatabase, *services.clock, m_webPush.get());
}

RemoteRoot::~RemoteRoot() = default;

} // namespace vellomar
