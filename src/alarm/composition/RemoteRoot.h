#pragma once

#include "alarm/BrowserListLoader.h"
#include "alarm/RemoteDisarmPoller.h"
#include "platform/CloudDatabase.h"
#include "platform/HttpClient.h"
#include "platform/Services.h"
#include "remote/CloudKitUploader.h"
#include "remote/IncidentUploader.h"
#include "remote/RemoteDisarm.h"
#include "remote/WebPushSender.h"

#include <QList>
#include <QSslCertificate>

#include <memory>

namespace vellomar {

// Builds and wires remote alerting: the owner's cloud database, the remote disarm, the Web Push
// sender and the cloud uploader that alerts through it. Built first: the alarm reaches the cloud
// through it. Main thread only.
class RemoteRoot {
public:
    // What the builder of the composition may choose besides the platform services; the
    // application leaves all of it unset.
    struct Options {
        // Authorities the browsers' push services may chain to besides the system's.
        QList<QSslCertificate> pushServiceAuthorities;
    };

    explicit RemoteRoot(platform::Services& services, Options options = {});
    ~RemoteRoot();

    RemoteRoot(const RemoteRoot&) = delete;
    RemoteRoot& operator=(const RemoteRoot&) = delete;

    platform::CloudDatabase& cloudDatabase() { return *m_cloudDatabase; }
    RemoteDisarmPoller* remoteDisarm() { return m_remoteDisarm.get(); }
    BrowserListLoader* browserList() { return m_webPush.get(); }
    IncidentUploader& uploader() { return *m_uploader; }

    // For quitting: ends the exchanges with the cloud and the push services under way, each on
    // a later turn of the event loop, and refuses later ones.
    void close();
    bool hasCallsUnderWay() const;

private:
    // The owner's choice (a WebDAV server or the local folder), unless the services bring one.
    std::unique_ptr<platform::CloudDatabase> m_ownCloudDatabase;
    platform::CloudDatabase* m_cloudDatabase;
    std::unique_ptr<RemoteDisarm> m_remoteDisarm;
    // The browsers' push services are reached through a client of their own.
    std::shared_ptr<platform::HttpClient> m_pushHttp;
    std::unique_ptr<WebPushSender> m_webPush;
    std::unique_ptr<CloudKitUploader> m_uploader;
};

} // namespace vellomar
