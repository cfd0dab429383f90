#pragma once

#include "platform/Clock.h"
#include "platform/CloudDatabase.h"
#include "platform/HttpClient.h"
#include "platform/UserDefaults.h"
#include "platform/linux/cloud/CloudRecordFile.h"
#include "platform/linux/cloud/SecretServicePasswords.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QUrl>

#include <memory>
#include <set>

namespace vellomar::platform {

// The cloud database on the owner's WebDAV server (a self-hosted cloud suite, a NAS, Apache
// mod_dav, nginx): the files of the local cloud folder (docs/cloud-folder.md) in one
// collection, reached with PUT, GET, DELETE, MKCOL and PROPFIND over HTTPS and basic
// authentication. The account's password stays in the Secret Service: it is read when first
// needed and again after the server refuses it, and it never enters a URL or the log.
// Main thread only; the network work is asynchronous on the main event loop.
class WebDavCloudDatabase final : public QObject, public CloudDatabase {
    Q_OBJECT
public:
    // The settings keys of the collection's URL and of the account name.
    static const QString serverSettingKey;
    static const QString accountSettingKey;

    // What fetches may download into the asset cache, so no server can fill the disk.
    struct AssetLimits {
        int filesPerRecord = 8;
        qint64 bytesPerRecord = CloudRecordFile::maxAssetBytes;
        qint64 bytesInCache = 4 * CloudRecordFile::maxAssetBytes;
    };

    struct Configuration {
        QUrl collection; // https, or http on this machine's loopback
        QString account;
        QString applicationId;                      // the Secret Service item's "application" attribute
        QString assetCacheFolder;                   // where the assets of fetched records are downloaded
        QList<QSslCertificate> trustedCertificates; // trusted besides the system's
        double transferTimeoutSeconds = 30;         // with nothing moving
        AssetLimits assetLimits = {};
    };

    // The collection in the "cloudServer" setting; empty when the owner chose none, and the
    // local folder is used.
    static QUrl chosenCollection(const UserDefaults& defaults);
    static QString chosenAccount(const UserDefaults& defaults);
    // Why `collection` cannot be used, or nothing. Plain http would carry the password in the
    // clear, so it is refused unless the server is on this machine.
    static std::optional<QString> refusalOf(const QUrl& collection);

    WebDavCloudDatabase(Configuration configuration, Clock& clock);
    ~WebDavCloudDatabase() override;

    // Saves each record's assets first and its file last, so a reader never finds a record
    // whose photo is missing. A record is saved once its file is; the assets an earlier version
    // left are removed afterwards, at most as many as a record may hold.
    QCoro::Task<CloudResult<std::vector<CloudRecordSaveResult>>>
    saveRecords(std::vector<CloudRecord> records) override;
    // Downloads the assets of a fetch that names no keys into the asset cache folder, within
    // the asset limits, and keeps there only what the record names now; a fetch that names
    // its keys downloads nothing. The cache starts empty with each database and loses a record's
    // files when the record is found deleted.
    QCoro::Task<CloudResult<CloudRecord>>
    fetchRecord(QString recordName, std::optional<QStringList> desiredKeys = std::nullopt) override;
    QCoro::Task<std::optional<CloudError>> deleteRecord(QString recordName) override;
    // Asks nothing of the network: available when a server and a password are configured, no
    // account when either is missing, could not determine when the Secret Service cannot be
    // reached.
    QCoro::Task<CloudResult<CloudAccountStatus>> accountStatus() override;
    // Ends the exchanges under way, each call failing as closed, and refuses later calls.
    void close() override;
    bool hasCallsUnderWay() const override;

private:
    using Self = QPointer<WebDavCloudDatabase>;

    static QCoro::Task<CloudResult<std::vector<CloudRecordSaveResult>>>
    runSave(Self self, std::vector<CloudRecord> records);
    static QCoro::Task<CloudResult<CloudRecordSaveResult>> saveRecord(Self self, CloudRecord record,
                                                                      QDateTime modifiedAt);
    static QCoro::Task<> removeStaleAssets(Self self, QString recordName, std::set<QString> kept);
    static QCoro::Task<CloudResult<CloudRecord>> runFetch(Self self, QString recordName,
                                                          std::optional<QStringList> desiredKeys);
    static QCoro::Task<std::optional<CloudError>> downloadAssets(Self self, CloudRecord record);
    // Downloads one asset of at most `maxBytes`; answers its size.
    static QCoro::Task<CloudResult<qint64>> download(Self self, QString relativePath, QString file,
                                                     qint64 maxBytes);
    static QCoro::Task<std::optional<CloudError>> runDelete(Self self, QString recordName);
    static QCoro::Task<CloudResult<CloudAccountStatus>> runAccountStatus(Self self);
    // Reads the password when none is cached.
    static QCoro::Task<std::optional<CloudError>> authorize(Self self);
    // Refuses a name that could leave the collection, then authorizes.
    static QCoro::Task<std::optional<CloudError>> authorizeFor(Self self, QString recordName);
    // Sends `request` as the account; gives up when nothing has moved for the transfer timeout,
    // and at the exchange's deadline.
    static QCoro::Task<HttpResponse> transfer(Self self, HttpRequest request);

    HttpRequest request(const QByteArray& method, const QString& relativePath, const QByteArray& body = {},
                        HttpLane lane = HttpLane::transfer) const;
    // The error a failed response stands for; a missing record is answered by the caller. The
    // server's Retry-After is taken up to a minute.
    CloudError errorOf(const HttpResponse& response) const;

    Configuration m_configuration;
    std::optional<QString> m_refusal;
    Clock& m_clock;
    SecretServicePasswords m_passwords;
    std::unique_ptr<HttpClient> m_http;
    QByteArray m_authorization; // the cached "Authorization" header
    bool m_closed = false;
};

} // namespace vellomar::platform
