#include "platform/linux/cloud/WebDavCloudDatabase.h"

#include "platform/Logger.h"
#include "platform/SafeFile.h"
#include "platform/linux/cloud/CloudRecordFile.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QXmlStreamReader>
#include <qcoro/qcoronetworkreply.h>

#include <algorithm>

namespace vellomar::platform {

namespace {

const Logger log(QStringLiteral("app"));

struct Text {
    Q_DECLARE_TR_FUNCTIONS(WebDavCloudDatabase)
};

CloudError failure(CloudErrorCode code, const QString& description)
{
    return CloudError{code, description, std::nullopt};
}

CloudError unknownRecord(const QString& recordName)
{
    return failure(CloudErrorCode::unknownItem, Text::tr("no record named %1").arg(recordName));
}

CloudError closed()
{
    return failure(CloudErrorCode::internalError, Text::tr("the cloud database was closed"));
}

// Failures that say nothing about one record but about the server, the network or the
// account: they end the whole call, and the caller decides whether to try again.
bool failsTheWholeCall(CloudErrorCode code)
{
    switch (code) {
    case CloudErrorCode::networkUnavailable:
    case CloudErrorCode::networkFailure:
    case CloudErrorCode::serviceUnavailable:
    case CloudErrorCode::requestRateLimited:
    case CloudErrorCode::notAuthenticated:
    case CloudErrorCode::zoneBusy:
        return true;
    default:
        return false;
    }
}

// Retry-After holds seconds or an HTTP date.
std::optional<double> retryDelay(const QString& header, const QDateTime& now)
{
    bool isNumber = false;
    const qint64 seconds = header.trimmed().toLongLong(&isNumber);
    if (isNumber)
        return seconds >= 0 ? std::optional<double>(double(seconds)) : std::nullopt;
    const QDateTime at = QDateTime::fromString(header.trimmed(), Qt::RFC2822Date);
    if (!at.isValid())
        return std::nullopt;
    return std::max(0.0, double(now.msecsTo(at)) / 1000);
}

// Each segment percent-encoded, so a record name cannot change what the URL means.
QByteArray encodedPath(const QString& relativePath)
{
    QByteArrayList segments;
    for (const QString& segment : relativePath.split(QLatin1Char('/')))
        segments.append(QUrl::toPercentEncoding(segment));
    return segments.join('/');
}

QString assetsCollection(const QString& recordName)
{
    return CloudRecordFile::assetsFolderName(recordName) + QLatin1Char('/');
}

// The names of the members of the collection at `collectionPath` listed by a PROPFIND answer.
QStringList memberNames(const QByteArray& multistatus, const QString& collectionPath)
{
    const QString parent = collectionPath.endsWith(QLatin1Char('/')) ? collectionPath : collectionPath + '/';
    QStringList names;
    QXmlStreamReader xml(multistatus);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != QLatin1String("href") ||
            xml.namespaceUri() != QLatin1String("DAV:"))
            continue;
        QString path = QUrl(xml.readElementText().trimmed()).path(QUrl::FullyDecoded);
        while (path.endsWith(QLatin1Char('/')))
            path.chop(1);
        const QString name = path.mid(parent.size());
        if (path.startsWith(parent) && CloudRecordFile::isValidName(name))
            names.append(name);
    }
    return names;
}

const QByteArray propfindBody =
    R"(<?xml version="1.0" encoding="utf-8"?>)"
    R"(<D:propfind xmlns:D="DAV:"><D:prop><D:resourcetype/></D:prop></D:propfind>)";

// Aborts a transfer when nothing has moved for a while, timed on the injectable clock.
class InactivityTimeout {
public:
    InactivityTimeout(Clock& clock, double seconds, QNetworkReply* reply)
        : m_clock(clock), m_seconds(seconds), m_reply(reply)
    {
        const auto restart = [this] { start(); };
        m_progress[0] = QObject::connect(reply, &QNetworkReply::uploadProgress, restart);
        m_progress[1] = QObject::connect(reply, &QNetworkReply::downloadProgress, restart);
        start();
    }
    ~InactivityTimeout()
    {
        for (const auto& connection : m_progress)
            QObject::disconnect(connection);
        m_clock.cancelTimer(m_timer);
    }
    InactivityTimeout(const InactivityTimeout&) = delete;
    InactivityTimeout& operator=(const InactivityTimeout&) = delete;

    bool fired() const { return m_fired; }

private:
    void start()
    {
        m_clock.cancelTimer(m_timer);
        m_timer = m_clock.startTimer(m_seconds, [this] {
            m_fired = true;
            if (m_reply)
                m_reply->abort();
        });
    }

    Clock& m_clock;
    double m_seconds;
    QPointer<QNetworkReply> m_reply;
    quint64 m_timer = 0;
    bool m_fired = false;
    QMetaObject::Connection m_progress[2];
};

} // namespace

struct WebDavCloudDatabase::Response {
    int status = 0; // 0: no HTTP answer arrived
    QString reason;
    QNetworkReply::NetworkError networkError = QNetworkReply::NoError;
    QString networkErrorText;
    bool timedOut = false;
    QString retryAfter;
    QByteArray body;

    bool succeeded() const { return status >= 200 && status < 300 && networkError == QNetworkReply::NoError; }
};

const QString WebDavCloudDatabase::serverSettingKey = QStringLiteral("cloudServer");
const QString WebDavCloudDatabase::accountSettingKey = QStringLiteral("cloudAccount");

QUrl WebDavCloudDatabase::chosenCollection(const UserDefaults& defaults)
{
    const QString server = defaults.stringValue(serverSettingKey).value_or(QString()).trimmed();
    return server.isEmpty() ? QUrl() : QUrl(server, QUrl::StrictMode);
}

QString WebDavCloudDatabase::chosenAccount(const UserDefaults& defaults)
{
    return defaults.stringValue(accountSettingKey).value_or(QString());
}

std::optional<QString> WebDavCloudDatabase::refusalOf(const QUrl& collection)
{
    if (!collection.isValid() || collection.host().isEmpty())
        return Text::tr("the cloud server is not a URL");
    if (!collection.userInfo().isEmpty())
        return Text::tr("the cloud server URL may not carry an account or a password");
    if (collection.scheme() == QLatin1String("https"))
        return std::nullopt;
    const bool loopback =
        collection.host() == QLatin1String("localhost") || QHostAddress(collection.host()).isLoopback();
    if (collection.scheme() == QLatin1String("http") && loopback)
        return std::nullopt;
    return Text::tr("the cloud server must be an https URL");
}

WebDavCloudDatabase::WebDavCloudDatabase(Configuration configuration, Clock& clock)
    : m_configuration(std::move(configuration)), m_refusal(refusalOf(m_configuration.collection)),
      m_clock(clock), m_passwords(m_configuration.applicationId), m_network(new QNetworkAccessManager(this))
{
    QUrl& collection = m_configuration.collection;
    if (!collection.path().endsWith(QLatin1Char('/')))
        collection.setPath(collection.path() + QLatin1Char('/'));
    if (m_refusal)
        log.error("cloud server refused: %s", *m_refusal);
    m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

WebDavCloudDatabase::~WebDavCloudDatabase() = default;

QCoro::Task<CloudResult<std::vector<CloudRecordSaveResult>>>
WebDavCloudDatabase::saveRecords(std::vector<CloudRecord> records)
{
    return runSave(this, std::move(records));
}

QCoro::Task<CloudResult<CloudRecord>> WebDavCloudDatabase::fetchRecord(QString recordName)
{
    return runFetch(this, std::move(recordName));
}

QCoro::Task<std::optional<CloudError>> WebDavCloudDatabase::deleteRecord(QString recordName)
{
    return runDelete(this, std::move(recordName));
}

QCoro::Task<CloudResult<CloudAccountStatus>> WebDavCloudDatabase::accountStatus()
{
    return runAccountStatus(this);
}

QCoro::Task<CloudResult<std::vector<CloudRecordSaveResult>>>
WebDavCloudDatabase::runSave(Self self, std::vector<CloudRecord> records)
{
    if (const auto refused = co_await authorize(self))
        co_return *refused;
    if (!self)
        co_return closed();
    const QDateTime modifiedAt = self->m_clock.now();
    std::vector<CloudRecordSaveResult> results;
    for (CloudRecord& record : records) {
        auto result = co_await saveRecord(self, std::move(record), modifiedAt);
        if (!result.isOk())
            co_return result.error();
        results.push_back(std::move(result.value()));
    }
    co_return results;
}

QCoro::Task<CloudResult<CloudRecordSaveResult>> WebDavCloudDatabase::saveRecord(Self self, CloudRecord record,
                                                                                QDateTime modifiedAt)
{
    const QString name = record.recordName();
    auto planned = CloudRecordFile::planSave(record);
    if (!planned.isOk())
        co_return CloudRecordSaveResult{name, planned.error()};
    const CloudRecordFile::SavePlan plan = std::move(planned.value());
    const auto failed = [&self, &name](const Response& response) -> CloudResult<CloudRecordSaveResult> {
        if (!self)
            return closed();
        CloudError error = self->errorOf(response);
        if (failsTheWholeCall(error.code))
            return error;
        return CloudRecordSaveResult{name, std::move(error)};
    };

    // A new assets collection holds nothing stale.
    bool assetsAreNew = false;
    if (!plan.copies.empty()) {
        const Response made = co_await transfer(self, self->send("MKCOL", assetsCollection(name)));
        // 405: the collection exists already.
        if (made.status != 405 && !made.succeeded())
            co_return failed(made);
        assetsAreNew = made.status == 201;
    }
    for (const auto& copy : plan.copies) {
        const auto source = SafeFile::read(copy.sourceFile, CloudRecordFile::maxAssetBytes);
        if (!source.bytes)
            co_return CloudRecordSaveResult{
                name, failure(CloudErrorCode::assetFileNotFound,
                              Text::tr("asset file %1 cannot be read: %2")
                                  .arg(copy.sourceFile, SafeFile::describe(*source.failure)))};
        if (!self)
            co_return closed();
        QNetworkRequest request = self->request(copy.relativePath);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
        const Response stored = co_await transfer(self, self->m_network->put(request, *source.bytes));
        if (!stored.succeeded())
            co_return failed(stored);
    }
    if (!self)
        co_return closed();
    QNetworkRequest request = self->request(CloudRecordFile::recordFileName(name));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    const Response written = co_await transfer(
        self, self->m_network->put(request, CloudRecordFile::encode(record, modifiedAt, plan.assetFiles)));
    if (!written.succeeded())
        co_return failed(written);
    if (!self)
        co_return closed();
    if (!assetsAreNew)
        co_await removeStaleAssets(self, name, plan.copyNames);
    co_return CloudRecordSaveResult{name, std::nullopt};
}

// Clean-up after the record is saved: what fails here leaves files that no record names.
QCoro::Task<> WebDavCloudDatabase::removeStaleAssets(Self self, QString recordName, std::set<QString> kept)
{
    if (!self)
        co_return;
    const QString collection = assetsCollection(recordName);
    if (kept.empty()) {
        co_await transfer(self, self->send("DELETE", collection));
        co_return;
    }
    const Response listing = co_await transfer(self, self->send("PROPFIND", collection, propfindBody));
    if (!self || listing.status != 207)
        co_return;
    const QString collectionPath = self->request(collection).url().path(QUrl::FullyDecoded);
    for (const QString& member : memberNames(listing.body, collectionPath)) {
        if (kept.contains(member))
            continue;
        co_await transfer(self, self->send("DELETE", collection + member));
        if (!self)
            co_return;
    }
}

QCoro::Task<CloudResult<CloudRecord>> WebDavCloudDatabase::runFetch(Self self, QString recordName)
{
    if (const auto refused = co_await authorizeFor(self, recordName))
        co_return *refused;
    const Response got =
        co_await transfer(self, self->send("GET", CloudRecordFile::recordFileName(recordName)));
    if (!self)
        co_return closed();
    if (got.status == 404)
        co_return unknownRecord(recordName);
    if (!got.succeeded())
        co_return self->errorOf(got);
    const QString cache = self->m_configuration.assetCacheFolder;
    auto record = CloudRecordFile::decode(got.body, recordName, cache);
    if (!record.isOk())
        co_return record;
    for (const auto& [key, value] : record.value().values()) {
        const auto* asset = std::get_if<CloudAsset>(&value);
        if (!asset)
            continue;
        const QString relativePath = CloudRecordFile::assetsFolderName(recordName) + QLatin1Char('/') +
                                     QFileInfo(asset->filePath).fileName();
        if (const auto error = co_await download(self, relativePath, asset->filePath))
            co_return *error;
        if (!self)
            co_return closed();
    }
    co_return record;
}

QCoro::Task<std::optional<CloudError>> WebDavCloudDatabase::download(Self self, QString relativePath,
                                                                     QString file)
{
    // The cache holds photos of whoever used the machine: it is for the owner alone.
    const QString folder = QFileInfo(file).absolutePath();
    if (SafeFile::createFolder(folder))
        co_return failure(CloudErrorCode::internalError, Text::tr("folder %1 cannot be created").arg(folder));
    QBuffer copy;
    copy.open(QIODevice::WriteOnly);
    const Response got = co_await transfer(self, self->send("GET", relativePath), &copy);
    if (!self)
        co_return closed();
    if (!got.succeeded())
        co_return self->errorOf(got);
    if (const auto error = SafeFile::write(file, copy.data()))
        co_return failure(CloudErrorCode::internalError,
                          Text::tr("asset %1 cannot be written: %2").arg(file, error->description));
    co_return std::nullopt;
}

QCoro::Task<std::optional<CloudError>> WebDavCloudDatabase::runDelete(Self self, QString recordName)
{
    if (const auto refused = co_await authorizeFor(self, recordName))
        co_return refused;
    // The record first: a reader never finds a record whose assets are gone.
    const Response removed =
        co_await transfer(self, self->send("DELETE", CloudRecordFile::recordFileName(recordName)));
    if (!self)
        co_return closed();
    const bool missing = removed.status == 404;
    if (!missing && !removed.succeeded())
        co_return self->errorOf(removed);
    co_await transfer(self, self->send("DELETE", assetsCollection(recordName)));
    if (missing)
        co_return unknownRecord(recordName);
    co_return std::nullopt;
}

QCoro::Task<CloudResult<CloudAccountStatus>> WebDavCloudDatabase::runAccountStatus(Self self)
{
    if (self->m_refusal || self->m_configuration.account.isEmpty())
        co_return CloudAccountStatus::noAccount;
    const PasswordLookup lookup = co_await self->m_passwords.lookup(self->m_configuration.account);
    switch (lookup.outcome) {
    case PasswordLookup::Outcome::found:
        co_return CloudAccountStatus::available;
    case PasswordLookup::Outcome::missing:
        co_return CloudAccountStatus::noAccount;
    case PasswordLookup::Outcome::unreachable:
        break;
    }
    log.error("secret service unavailable: %s", lookup.description);
    co_return CloudAccountStatus::couldNotDetermine;
}

QCoro::Task<std::optional<CloudError>> WebDavCloudDatabase::authorizeFor(Self self, QString recordName)
{
    if (!CloudRecordFile::isValidName(recordName))
        co_return CloudRecordFile::refusedName(recordName);
    const auto refused = co_await authorize(self);
    if (!refused && !self)
        co_return closed();
    co_return refused;
}

QCoro::Task<std::optional<CloudError>> WebDavCloudDatabase::authorize(Self self)
{
    if (self->m_refusal)
        co_return failure(CloudErrorCode::notAuthenticated, *self->m_refusal);
    if (!self->m_authorization.isEmpty())
        co_return std::nullopt;
    const QString account = self->m_configuration.account;
    if (account.isEmpty())
        co_return failure(CloudErrorCode::notAuthenticated,
                          Text::tr("no cloud account is set (the setting %1)").arg(accountSettingKey));
    const PasswordLookup lookup = co_await self->m_passwords.lookup(account);
    if (!self)
        co_return closed();
    switch (lookup.outcome) {
    case PasswordLookup::Outcome::found:
        self->m_authorization = "Basic " + (account + QLatin1Char(':') + lookup.password).toUtf8().toBase64();
        co_return std::nullopt;
    case PasswordLookup::Outcome::missing:
        co_return failure(
            CloudErrorCode::notAuthenticated,
            Text::tr("the Secret Service holds no password for the cloud account %1").arg(account));
    case PasswordLookup::Outcome::unreachable:
        break;
    }
    co_return failure(CloudErrorCode::notAuthenticated,
                      Text::tr("the Secret Service cannot be reached: %1").arg(lookup.description));
}

QCoro::Task<WebDavCloudDatabase::Response> WebDavCloudDatabase::transfer(Self self, QNetworkReply* reply,
                                                                         QIODevice* sink)
{
    const QPointer<QNetworkReply> alive(reply);
    QMetaObject::Connection streaming;
    if (sink)
        streaming =
            QObject::connect(reply, &QIODevice::readyRead, [reply, sink] { sink->write(reply->readAll()); });
    Response response;
    {
        const InactivityTimeout timeout(self->m_clock, self->m_configuration.transferTimeoutSeconds, reply);
        co_await reply;
        response.timedOut = timeout.fired();
    }
    QObject::disconnect(streaming);
    if (!alive) {
        response.networkError = QNetworkReply::OperationCanceledError;
        co_return response;
    }
    if (sink)
        sink->write(reply->readAll());
    else
        response.body = reply->readAll();
    response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    response.reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    response.networkError = reply->error();
    response.networkErrorText = reply->errorString();
    response.retryAfter = QString::fromLatin1(reply->rawHeader("Retry-After"));
    reply->deleteLater();
    // A refused password is read again from the Secret Service next time.
    if (self && (response.status == 401 || response.status == 403))
        self->m_authorization.clear();
    co_return response;
}

QNetworkRequest WebDavCloudDatabase::request(const QString& relativePath) const
{
    QNetworkRequest request(
        m_configuration.collection.resolved(QUrl::fromEncoded(encodedPath(relativePath))));
    request.setRawHeader("Authorization", m_authorization);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(m_configuration.trustedCertificates);
    request.setSslConfiguration(tls);
    return request;
}

QNetworkReply* WebDavCloudDatabase::send(const QByteArray& method, const QString& relativePath,
                                         const QByteArray& body)
{
    QNetworkRequest request = this->request(relativePath);
    if (method == "PROPFIND") {
        request.setRawHeader("Depth", "1");
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/xml; charset=utf-8"));
    }
    return m_network->sendCustomRequest(request, method, body);
}

CloudError WebDavCloudDatabase::errorOf(const Response& response) const
{
    if (response.status != 0) {
        const QString answered =
            Text::tr("the server answered %1 %2").arg(response.status).arg(response.reason);
        switch (response.status) {
        case 503:
            return CloudError{CloudErrorCode::serviceUnavailable, answered,
                              retryDelay(response.retryAfter, m_clock.now())};
        case 429:
            return CloudError{CloudErrorCode::requestRateLimited, answered,
                              retryDelay(response.retryAfter, m_clock.now())};
        case 401:
        case 403:
            return failure(CloudErrorCode::notAuthenticated, answered);
        case 423:
            return failure(CloudErrorCode::zoneBusy, answered);
        default:
            return failure(CloudErrorCode::internalError, answered);
        }
    }
    const QString unreachable =
        Text::tr("the cloud server cannot be reached: %1").arg(response.networkErrorText);
    if (response.timedOut)
        return failure(CloudErrorCode::networkFailure, Text::tr("the cloud server stopped answering"));
    switch (response.networkError) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
        return failure(CloudErrorCode::networkUnavailable, unreachable);
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
        return failure(CloudErrorCode::networkFailure, unreachable);
    default:
        return failure(CloudErrorCode::internalError, unreachable);
    }
}

} // namespace vellomar::platform
