/*
 * Chooses the cloud database: the one the services bring, or else a WebDAV or local one that is
 * built and owned here. Over that one database and the clock it then builds the remote disarm, an
 * HTTP client reserved for push services, the Web Push sender and the uploader. The build order
 * follows the dependencies: the sender needs the client, and the uploader needs the sender. close
 * and hasCallsUnderWay each cover both the database and the push client, so quitting can wait for
 * both.
 */
#include "alarm/composition/RemoteRoot.h"

#include "alarm/AppDataDirectory.h"
#include "platform/BuildConfig.h"
#include "platform/linux/cloud/LocalCloudDatabase.h"
#include "platform/linux/cloud/WebDavCloudDatabase.h"
#include "platform/linux/http/CurlHttpClient.h"

#include <QStandardPaths>

namespace vellomar {

namespace {

// The owner's WebDAV server when the settings name one, else the local folder.
std::unique_ptr<platform::CloudDatabase> makeCloudDatabase(platform::Services& services)
{
    // The first use of the application data folder, so a legacy folder is moved here.
    const QString appData = appDataDirectory();
    const QUrl server = platform::WebDavCloudDatabase::chosenCollection(*services.defaults);
    // An empty collection URL means the settings name no server, so the local folder is used.
    if (server.isEmpty()) {
        const auto folder = platform::LocalCloudDatabase::chosenFolder(*services.defaults, appData);
        return std::make_unique<platform::LocalCloudDatabase>(folder.path, *services.clock,
                                                              folder.chosenByOwner);
    }
    platform::WebDavCloudDatabase::Configuration configuration;
    configuration.collection = server;
    configuration.account = platform::WebDavCloudDatabase::chosenAccount(*services.defaults);
    configuration.applicationId = QString::fromUtf8(build::appId);
    // The WebDAV asset cache goes in a Vellomar/Cloud folder under the generic cache location.
    configuration.assetCacheFolder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
                                     QStringLiteral("/Vellomar/Cloud");
    return std::make_unique<platform::WebDavCloudDatabase>(std::move(configuration), *services.clock);
}

} // namespace

RemoteRoot::RemoteRoot(platform::Services& services, Options options)
    : m_cloudDatabase(services.cloudDatabase.get())
{
    // A database is built and owned here only when the services bring none; after this
    // m_cloudDatabase points to one of the two.
    if (!m_cloudDatabase) {
        m_ownCloudDatabase = makeCloudDatabase(services);
        m_cloudDatabase = m_ownCloudDatabase.get();
    }
    m_remoteDisarm = std::make_unique<RemoteDisarm>(*m_cloudDatabase, *services.clock);
    // The same options supply the client's request timeout and configure the sender, so both use
    // one timeout.
    const WebPushSender::Options pushOptions{QString::fromUtf8(build::vapidSubject)};
    // Shared because the sender holds it too; this root keeps its own copy so close and
    // hasCallsUnderWay can reach it.
    m_pushHttp = std::make_shared<platform::CurlHttpClient>(options.pushServiceAuthorities, *services.clock,
                                                            pushOptions.requestTimeoutSeconds);
    m_webPush = std::make_unique<WebPushSender>(*m_cloudDatabase, *services.clock, m_pushHttp, pushOptions);
    // The uploader gets a raw pointer to the sender; m_uploader is declared after m_webPush, so it
    // is destroyed first.
    m_uploader = std::make_unique<CloudKitUploader>(*m_cloudDatabase, *services.clock, m_webPush.get());
}

RemoteRoot::~RemoteRoot() = default;

void RemoteRoot::close()
{
    m_cloudDatabase->close();
    m_pushHttp->close();
}

bool RemoteRoot::hasCallsUnderWay() const
{
    return m_cloudDatabase->hasCallsUnderWay() || m_pushHttp->hasExchangesUnderWay();
}

} // namespace vellomar
