#pragma once

#include "alarm/BrowserListLoader.h"
#include "alarm/RemoteDisarmPoller.h"
#include "platform/CloudDatabase.h"
#include "platform/Services.h"

#include <memory>

namespace vellomar {

// Builds and wires remote alerting: the owner's cloud database, and later the remote disarm,
// the Web Push sender and the cloud uploader. Built first: the alarm reaches the cloud through
// it. Main thread only.
class RemoteRoot {
public:
    explicit RemoteRoot(platform::Services& services);
    ~RemoteRoot();

    RemoteRoot(const RemoteRoot&) = delete;
    RemoteRoot& operator=(const RemoteRoot&) = delete;

    platform::CloudDatabase& cloudDatabase() { return *m_cloudDatabase; }
    // Absent until their components are built here.
    RemoteDisarmPoller* remoteDisarm() { return nullptr; }
    BrowserListLoader* browserList() { return nullptr; }

private:
    // The local folder database, unless the services bring one.
    std::unique_ptr<platform::CloudDatabase> m_ownCloudDatabase;
    platform::CloudDatabase* m_cloudDatabase;
};

} // namespace vellomar
