#include "platform/linux/cloud/WebDavCloudDatabase.h"

#include "platform/Logger.h"
#include "platform/SafeFile.h"
#include "platform/linux/cloud/CloudRecordFile.h"
#include "platform/linux/http/CurlHttpClient.h"
#include "platform/linux/http/LoopbackServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QXmlStreamReader>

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

// How long deleting a record may take: the phone's disarm request is deleted before the alarm
// disarms, whatever the server does.
constexpr double mostSecondsDeletingARecord = 5;

// The longest delay a server may ask for: one that asked for days would park the photos
// waiting for it long after the server is back.
constexpr double mostRetryDelaySeconds = 60;

// An HTTP date as servers send it ("Sun, 06 Nov 1994 08:49:37 GMT"), which Qt's RFC 2822
// parsing refuses for its "GMT", or with a numeric zone. Read in UTC: in local time an hour
// that a clock change skips would not exist.
QDateTime httpDate(QString text)
{
    if (text.endsWith(QLatin1String(" GMT")))
        text = text.chopped(3) + QLatin1String("+0000");
    return QDateTime::fromString(text, Qt::RFC2822Date);
}

// Retry-After holds seconds or an HTTP date.
std::optional<double> retryDelay(const QString& header, const QDateTime& now)
{
    bool isNumber = false;
    const qint64 seconds = header.trimmed().toLongLong(&isNumber);
    if (isNumber)
        return seconds >= 0 ? std::optional<double>(std::min(double(seconds), mostRetryDelaySeconds))
                            : std::nullopt;
    const QDateTime at = httpDate(header.trimmed());
    if (!at.isValid())
        return std::nullopt;
    return std::clamp(double(now.msecsTo(at)) / 1000, 0.0, mostRetryDelaySeconds);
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

bool succeeded(const HttpResponse& response)
{
    return response.status >= 200 && response.status < 300;
}

QString cachedAssetsFolder(const QString& cacheFolder, const QString& recordName)
{
    return QDir(cacheFolder).filePath(CloudRecordFile::assetsFolderName(recordName));
}

// The cache's own name is ours: a link found there is never followed, least of all by a removal.
void forgetCachedAssets(const QString& cacheFolder, const QString& recordName)
{
    SafeFile::removeEntry(cacheFolder, CloudRecordFile::assetsFolderName(recordName));
}

// The bytes of the regular files below `folder` but outside `excluded`; links are not followed.
qint64 bytesBelow(const QString& folder, const QString& excluded)
{
    const QString skipped = QFileInfo(excluded).absoluteFilePath() + QLatin1Char('/');
    qint64 bytes = 0;
    QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QFileInfo file = files.nextFileInfo();
        if (!file.isSymLink() && !file.absoluteFilePath().startsWith(skipped))
            bytes += file.size();
    }
    return bytes;
}

} // namespace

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
    if (collection.scheme() == QLatin1String("http") && isLoopbackServer(collection))
        return std::nullopt;
    return Text::tr("the cloud server must be an https URL");
}

WebDavCloudDatabase::WebDavCloudDatabase(Configuration configuration, Clock& clock)
    : m_configuration(std::move(configuration)), m_refusal(refusalOf(m_configuration.collection)),
      m_clock(clock), m_passwords(m_configuration.applicationId)
{
    // What an earlier run fetched is in no caller's hands any more.
    if (!m_configuration.assetCacheFolder.isEmpty())
        SafeFile::removeContents(m_configuration.assetCacheFolder);
    QUrl& collection = m_configuration.collection;
    if (!collection.path().endsWith(QLatin1Char('/')))
        collection.setPath(collection.path() + QLatin1Char('/'));
    if (m_refusal)
        log.error("cloud server refused: %s", *m_refusal);
    // The client follows no redirect, so the Authorization header never reaches another host.
    m_http = std::make_unique<CurlHttpClient>(m_configuration.trustedCertificates, m_clock,
                                              m_configuration.transferTimeoutSeconds);
}

WebDavCloudDatabase::~WebDavCloudDatabase() = default;

QCoro::Task<CloudResult<std::vector<CloudRecordSaveResult>>>
WebDavCloudDatabase::saveRecords(std::vector<CloudRecord> records)
{
    return runSave(this, std::move(records));
}

QCoro::Task<CloudResult<CloudRecord>> WebDavCloudDatabase::fetchRecord(QString recordName,
                                                                       std::optional<QStringList> desiredKeys)
{
    return runFetch(this, std::move(recordName), std::move(desiredKeys));
}

QCoro::Task<std::optional<CloudError>> WebDavCloudDatabase::deleteRecord(QString recordName)
{
    return runDelete(this, std::move(recordName));
}

QCoro::Task<CloudResult<CloudAccountStatus>> WebDavCloudDatabase::accountStatus()
{
    return runAccountStatus(this);
}

void WebDavCloudDatabase::close()
{
    m_closed = true;
    m_http->close();
}

bool WebDavCloudDatabase::hasCallsUnderWay() const
{
    return m_http->hasExchangesUnderWay();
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
    const auto failed = [&self, &name](const HttpResponse& response) -> CloudResult<CloudRecordSaveResult> {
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
        const HttpResponse made = co_await transfer(self, self->request("MKCOL", assetsCollection(name)));
        // 405: the collection exists already.
        if (made.status != 405 && !succeeded(made))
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
        HttpRequest put = self->request("PUT", copy.relativePath, *source.bytes);
        put.headers.emplaceBack("Content-Type", "application/octet-stream");
        const HttpResponse stored = co_await transfer(self, std::move(put));
        if (!succeeded(stored))
            co_return failed(stored);
    }
    if (!self)
        co_return closed();
    HttpRequest put = self->request("PUT", CloudRecordFile::recordFileName(name),
                                    CloudRecordFile::encode(record, modifiedAt, plan.assetFiles));
    put.headers.emplaceBack("Content-Type", "application/json");
    const HttpResponse written = co_await transfer(self, std::move(put));
    if (!succeeded(written))
        co_return failed(written);
    if (!self)
        co_return closed();
    // The record is saved once its file is: the clean-up does not hold up the caller.
    if (!assetsAreNew)
        removeStaleAssets(self, name, plan.copyNames);
    co_return CloudRecordSaveResult{name, std::nullopt};
}

// Clean-up after the record is saved: what fails here leaves files that no record names. A
// listing may hold anything; only as many members as a record may carry are looked at, so a
// server cannot make it endless.
QCoro::Task<> WebDavCloudDatabase::removeStaleAssets(Self self, QString recordName, std::set<QString> kept)
{
    if (!self)
        co_return;
    const QString collection = assetsCollection(recordName);
    if (kept.empty()) {
        co_await transfer(self, self->request("DELETE", collection));
        co_return;
    }
    HttpRequest propfind = self->request("PROPFIND", collection, propfindBody);
    propfind.maxResponseBytes = CloudRecordFile::maxRecordFileBytes;
    const HttpResponse listing = co_await transfer(self, std::move(propfind));
    if (!self || listing.status != 207)
        co_return;
    const QString collectionPath = self->request("PROPFIND", collection).url.path(QUrl::FullyDecoded);
    QStringList stale = memberNames(listing.body, collectionPath);
    const qsizetype listed = stale.size();
    stale.removeIf([&kept](const QString& member) { return kept.contains(member); });
    const qsizetype mostMembers = self->m_configuration.assetLimits.filesPerRecord;
    if (stale.size() > mostMembers) {
        log.notice("stale asset listing of %{public}s holds %ld members: removing only the first %ld",
                   recordName, listed, mostMembers);
        stale.resize(mostMembers);
    }
    for (const QString& member : std::as_const(stale)) {
        co_await transfer(self, self->request("DELETE", collection + member));
        if (!self)
            co_return;
    }
}

QCoro::Task<CloudResult<CloudRecord>> WebDavCloudDatabase::runFetch(Self self, QString recordName,
                                                                    std::optional<QStringList> desiredKeys)
{
    if (const auto refused = co_await authorizeFor(self, recordName))
        co_return *refused;
    // A record is small, and the phone's disarm request is one: it never waits behind uploads.
    HttpRequest get =
        self->request("GET", CloudRecordFile::recordFileName(recordName), {}, HttpLane::smallRead);
    get.maxResponseBytes = CloudRecordFile::maxRecordFileBytes;
    const HttpResponse got = co_await transfer(self, std::move(get));
    if (!self)
        co_return closed();
    const QString cache = self->m_configuration.assetCacheFolder;
    if (got.status == 404) {
        forgetCachedAssets(cache, recordName);
        co_return unknownRecord(recordName);
    }
    if (!succeeded(got))
        co_return self->errorOf(got);
    auto record = CloudRecordFile::decode(got.body, recordName, cache);
    if (!record.isOk())
        co_return record;
    if (auto refused = CloudRecordFile::keepOnly(record.value(), desiredKeys)) {
        forgetCachedAssets(cache, recordName);
        co_return *refused;
    }
    if (const auto error = co_await downloadAssets(self, record.value()))
        co_return *error;
    co_return record;
}

// Leaves in the record's cache folder exactly the files of its assets, or no folder when it
// has none; when a limit or a download fails, nothing of the record.
QCoro::Task<std::optional<CloudError>> WebDavCloudDatabase::downloadAssets(Self self, CloudRecord record)
{
    const QString cache = self->m_configuration.assetCacheFolder;
    const QString folder = cachedAssetsFolder(cache, record.recordName());
    std::set<QString> fileNames;
    for (const auto& [key, value] : record.values()) {
        if (const auto* asset = std::get_if<CloudAsset>(&value))
            fileNames.insert(QFileInfo(asset->filePath).fileName());
    }
    const auto limits = self->m_configuration.assetLimits;
    const auto refuse = [&cache, &record](const QString& description) {
        forgetCachedAssets(cache, record.recordName());
        return failure(CloudErrorCode::internalError, description);
    };
    if (fileNames.empty()) {
        forgetCachedAssets(cache, record.recordName());
        co_return std::nullopt;
    }
    if (fileNames.size() > std::size_t(limits.filesPerRecord))
        co_return refuse(Text::tr("record %1 names more than %2 assets")
                             .arg(record.recordName())
                             .arg(limits.filesPerRecord));
    // The cache holds photos of whoever used the machine: it is for the owner alone.
    for (const QString& owned : {cache, folder}) {
        if (SafeFile::createOwnedFolder(owned))
            co_return refuse(Text::tr("folder %1 cannot be created").arg(owned));
    }
    qint64 room = std::min(limits.bytesPerRecord, limits.bytesInCache - bytesBelow(cache, folder));
    for (const QString& fileName : fileNames) {
        const QString relativePath =
            CloudRecordFile::assetsFolderName(record.recordName()) + QLatin1Char('/') + fileName;
        const qint64 maxBytes = std::clamp<qint64>(room, 0, CloudRecordFile::maxAssetBytes);
        const auto downloaded =
            co_await download(self, relativePath, QDir(folder).filePath(fileName), maxBytes);
        // The server's own error, so that a caller can tell a busy server from a refusal.
        if (!downloaded.isOk()) {
            forgetCachedAssets(cache, record.recordName());
            co_return downloaded.error();
        }
        if (!self)
            co_return closed();
        room -= downloaded.value();
    }
    SafeFile::removeContents(folder, fileNames);
    co_return std::nullopt;
}

QCoro::Task<CloudResult<qint64>> WebDavCloudDatabase::download(Self self, QString relativePath, QString file,
                                                               qint64 maxBytes)
{
    HttpRequest get = self->request("GET", relativePath);
    get.maxResponseBytes = maxBytes;
    const HttpResponse got = co_await transfer(self, std::move(get));
    if (!self)
        co_return closed();
    if (!succeeded(got))
        co_return self->errorOf(got);
    if (const auto error = SafeFile::write(file, got.body))
        co_return failure(CloudErrorCode::internalError,
                          Text::tr("asset %1 cannot be written: %2").arg(file, error->description));
    co_return qint64(got.body.size());
}

QCoro::Task<std::optional<CloudError>> WebDavCloudDatabase::runDelete(Self self, QString recordName)
{
    if (const auto refused = co_await authorizeFor(self, recordName))
        co_return refused;
    // Deleting the phone's request is part of disarming, which waits for its outcome: it never
    // waits behind uploads, and it ends within a few seconds whatever the server does.
    const double due = self->m_clock.monotonicSeconds() + mostSecondsDeletingARecord;
    const auto removal = [&self, due](const QString& relativePath) {
        HttpRequest remove = self->request("DELETE", relativePath, {}, HttpLane::smallRead);
        remove.endAfterSeconds = std::max(due - self->m_clock.monotonicSeconds(), 0.0);
        return remove;
    };
    // The record first: a reader never finds a record whose assets are gone.
    const HttpResponse removed =
        co_await transfer(self, removal(CloudRecordFile::recordFileName(recordName)));
    if (!self)
        co_return closed();
    const bool missing = removed.status == 404;
    if (!missing && !succeeded(removed))
        co_return self->errorOf(removed);
    co_await transfer(self, removal(assetsCollection(recordName)));
    if (self)
        forgetCachedAssets(self->m_configuration.assetCacheFolder, recordName);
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
    if (self->m_closed)
        co_return closed();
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

QCoro::Task<HttpResponse> WebDavCloudDatabase::transfer(Self self, HttpRequest request)
{
    if (!self || self->m_closed)
        co_return HttpResponse{};
    const HttpResponse response = co_await self->m_http->send(std::move(request));
    // A refused password is read again from the Secret Service next time.
    if (self && (response.status == 401 || response.status == 403))
        self->m_authorization.clear();
    co_return response;
}

HttpRequest WebDavCloudDatabase::request(const QByteArray& method, const QString& relativePath,
                                         const QByteArray& body, HttpLane lane) const
{
    HttpRequest request{method,
                        m_configuration.collection.resolved(QUrl::fromEncoded(encodedPath(relativePath))),
                        {{"Authorization", m_authorization}},
                        body};
    request.lane = lane;
    if (method == "PROPFIND") {
        request.headers.emplaceBack("Depth", "1");
        request.headers.emplaceBack("Content-Type", "application/xml; charset=utf-8");
    }
    return request;
}

CloudError WebDavCloudDatabase::errorOf(const HttpResponse& response) const
{
    // Not worth trying again: nobody is left to wait for it.
    if (m_closed)
        return closed();
    if (response.answered()) {
        const QString answered = Text::tr("the server answered %1 %2")
                                     .arg(response.status)
                                     .arg(QString::fromLatin1(response.reason));
        switch (response.status) {
        // A server error, or a proxy in front of the server that could not reach it, passes
        // like the server being unavailable: the call is worth trying again.
        case 500:
        case 502:
        case 503:
        case 504:
            return CloudError{CloudErrorCode::serviceUnavailable, answered,
                              retryDelay(QString::fromLatin1(response.header("Retry-After")), m_clock.now())};
        case 429:
            return CloudError{CloudErrorCode::requestRateLimited, answered,
                              retryDelay(QString::fromLatin1(response.header("Retry-After")), m_clock.now())};
        case 401:
        case 403:
            return failure(CloudErrorCode::notAuthenticated, answered);
        case 423:
            return failure(CloudErrorCode::zoneBusy, answered);
        default:
            return failure(CloudErrorCode::internalError, answered);
        }
    }
    const QString unreachable = Text::tr("the cloud server cannot be reached: %1").arg(response.errorText);
    switch (response.failure) {
    case HttpFailure::timedOut:
        return failure(CloudErrorCode::networkFailure, Text::tr("the cloud server stopped answering"));
    case HttpFailure::unreachable:
        return failure(CloudErrorCode::networkUnavailable, unreachable);
    case HttpFailure::connectionLost:
    case HttpFailure::notHttp: // a garbled answer, which a proxy or a broken connection may bring
    case HttpFailure::closed:
        return failure(CloudErrorCode::networkFailure, unreachable);
    default:
        return failure(CloudErrorCode::internalError, unreachable);
    }
}

} // namespace vellomar::platform
