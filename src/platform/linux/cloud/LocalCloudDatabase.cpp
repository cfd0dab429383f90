/*
 * Keeps cloud records as files in a local folder. Each public method of LocalCloudDatabase hands
 * one free function to QtConcurrent::run on a pool of a single thread, so file work runs one call
 * at a time, in the order the calls were made, and the coroutine resumes with its result. Saving
 * copies a record's assets, then writes its record file, then removes assets the new version no
 * longer carries. Fetching reads and decodes the record file, then trims it to the wanted keys.
 * Deleting removes the record file and its assets folder.
 */
#include "platform/linux/cloud/LocalCloudDatabase.h"

#include "platform/Logger.h"
#include "platform/SafeFile.h"
#include "platform/linux/cloud/CloudRecordFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <map>
#include <set>

namespace vellomar::platform {

namespace {

const Logger log(QStringLiteral("app"));

struct Text {
    // Gives tr() the LocalCloudDatabase translation context.
    Q_DECLARE_TR_FUNCTIONS(LocalCloudDatabase)
};

CloudError failure(CloudErrorCode code, const QString& description)
{
    return CloudError{code, description, std::nullopt};
}

CloudError invalidName(const QString& recordName)
{
    return CloudRecordFile::refusedName(recordName);
}

bool isSymbolicLink(const QString& path)
{
    return QFileInfo(path).isSymLink();
}

// A peer sharing the folder could put a symbolic link where one of our entries belongs. We
// remove such a link rather than follow it, so nothing is written or deleted outside the folder.
void removeSymbolicLink(const QString& path)
{
    // QFile::remove deletes the link itself, not what it points to.
    if (isSymbolicLink(path))
        QFile::remove(path);
}

// The folder is made for the owner alone: it holds photos of whoever used the machine. Our own
// folder is kept a real folder; the one the owner chose may be a link to anywhere.
bool ensureFolder(const QString& folder, bool chosenByOwner)
{
    // The SafeFile folder calls return something true on failure, hence the negation. A folder the
    // owner chose may be created without owner-only rules; the default one must be created as
    // owned.
    return chosenByOwner ? !SafeFile::createFolder(folder) : !SafeFile::createOwnedFolder(folder);
}

std::optional<QString> copyFile(const QString& source, const QString& target)
{
    // Reading is capped at maxAssetBytes, so an oversized source fails instead of being loaded
    // whole.
    const auto input = SafeFile::read(source, CloudRecordFile::maxAssetBytes);
    if (!input.bytes)
        return SafeFile::describe(*input.failure);
    if (const auto error = SafeFile::write(target, *input.bytes))
        return error->description;
    return std::nullopt;
}

// Removes what the record's assets folder holds beyond `kept`: the assets of an earlier
// version of the record that the new one no longer carries.
void removeStaleAssets(const QString& assetsFolder, const std::set<QString>& kept)
{
    // No kept assets: the whole folder goes rather than an empty one being left.
    if (kept.empty())
        SafeFile::remove(assetsFolder);
    else
        SafeFile::removeContents(assetsFolder, kept);
}

CloudRecordSaveResult saveRecordInFolder(const QDir& folder, const CloudRecord& record,
                                         const QDateTime& modifiedAt)
{
    const QString& name = record.recordName();
    const auto failed = [&name](CloudError error) { return CloudRecordSaveResult{name, std::move(error)}; };
    auto plan = CloudRecordFile::planSave(record);
    if (!plan.isOk())
        return failed(plan.error());
    const auto& [copies, assetFiles, copyNames] = plan.value();

    const QString assetsFolder = folder.filePath(CloudRecordFile::assetsFolderName(name));
    // Stale assets are removed only after the new record file is written, so the earlier record
    // file never loses the files it names while it is still in place.
    if (!copies.empty()) {
        // Removing a link found at the assets folder's name first means the copies below cannot
        // land outside the folder through it.
        removeSymbolicLink(assetsFolder);
        if (SafeFile::createFolder(assetsFolder))
            return failed(failure(CloudErrorCode::internalError,
                                  Text::tr("folder %1 cannot be created").arg(assetsFolder)));
        for (const auto& copy : copies) {
            // The first failed copy ends this record. Its record file is not written, and copies
            // already made stay.
            if (const auto error = copyFile(copy.sourceFile, folder.filePath(copy.relativePath)))
                return failed(
                    failure(CloudErrorCode::internalError,
                            Text::tr("asset %1 cannot be copied: %2").arg(copy.sourceFile, *error)));
        }
    }

    const QString recordFile = folder.filePath(CloudRecordFile::recordFileName(name));
    if (const auto error =
            SafeFile::write(recordFile, CloudRecordFile::encode(record, modifiedAt, assetFiles)))
        return failed(failure(CloudErrorCode::internalError,
                              Text::tr("record %1 cannot be written: %2").arg(name, error->description)));

    removeStaleAssets(assetsFolder, copyNames);
    return CloudRecordSaveResult{name, std::nullopt};
}

CloudResult<std::vector<CloudRecordSaveResult>> saveInFolder(const QString& folder, bool chosenByOwner,
                                                             const std::vector<CloudRecord>& records,
                                                             const QDateTime& modifiedAt)
{
    // A folder that cannot be made fails the whole call; past that, each record succeeds or fails
    // on its own in the results.
    if (!ensureFolder(folder, chosenByOwner))
        return failure(CloudErrorCode::notAuthenticated,
                       Text::tr("the cloud folder %1 cannot be created").arg(folder));
    std::vector<CloudRecordSaveResult> results;
    for (const CloudRecord& record : records)
        results.push_back(saveRecordInFolder(QDir(folder), record, modifiedAt));
    return results;
}

CloudResult<CloudRecord> fetchFromFolder(const QString& folder, const QString& recordName,
                                         const std::optional<QStringList>& desiredKeys)
{
    // The name is checked before it becomes part of a path.
    if (!CloudRecordFile::isValidName(recordName))
        return invalidName(recordName);
    const auto file = SafeFile::read(QDir(folder).filePath(CloudRecordFile::recordFileName(recordName)),
                                     CloudRecordFile::maxRecordFileBytes);
    // A missing file is the caller's "unknown item"; any other read failure is internal.
    if (file.failure == SafeFile::ReadFailure::missing)
        return failure(CloudErrorCode::unknownItem, Text::tr("no record named %1").arg(recordName));
    if (!file.bytes)
        return failure(
            CloudErrorCode::internalError,
            Text::tr("record %1 cannot be read: %2").arg(recordName, SafeFile::describe(*file.failure)));
    auto record = CloudRecordFile::decode(*file.bytes, recordName, folder);
    if (!record.isOk())
        return record;
    // keepOnly returns an error when the wanted keys are refused, and otherwise trims the record
    // in place.
    if (auto refused = CloudRecordFile::keepOnly(record.value(), desiredKeys))
        return *refused;
    return record;
}

std::optional<CloudError> deleteFromFolder(const QString& folder, const QString& recordName)
{
    if (!CloudRecordFile::isValidName(recordName))
        return invalidName(recordName);
    const QDir dir(folder);
    const QString recordFile = dir.filePath(CloudRecordFile::recordFileName(recordName));
    // QFileInfo::exists follows links, so a link whose target is gone counts only through
    // isSymbolicLink; removing it deletes the link.
    const bool exists = QFileInfo::exists(recordFile) || isSymbolicLink(recordFile);
    QFile file(recordFile);
    if (exists && !file.remove())
        return failure(CloudErrorCode::internalError,
                       Text::tr("record %1 cannot be deleted: %2").arg(recordName, file.errorString()));
    // The assets folder is removed even when no record file existed, so leftover assets go too
    // before unknownItem is reported.
    SafeFile::remove(dir.filePath(CloudRecordFile::assetsFolderName(recordName)));
    if (!exists)
        return failure(CloudErrorCode::unknownItem, Text::tr("no record named %1").arg(recordName));
    return std::nullopt;
}

CloudAccountStatus accountStatusOfFolder(const QString& folder, bool chosenByOwner)
{
    if (!ensureFolder(folder, chosenByOwner))
        return CloudAccountStatus::noAccount;
    // The probe file is created only to show the folder is writable; QTemporaryFile removes it
    // when probe goes out of scope.
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".write-test-XXXXXX")));
    return probe.open() ? CloudAccountStatus::available : CloudAccountStatus::noAccount;
}

} // namespace

const QString LocalCloudDatabase::folderSettingKey = QStringLiteral("cloudFolder");

LocalCloudDatabase::Folder LocalCloudDatabase::chosenFolder(const UserDefaults& defaults,
                                                            const QString& appDataFolder)
{
    const QString chosen = defaults.stringValue(folderSettingKey).value_or(QString());
    // "/home/a/Sync/../Cloud/" becomes "/home/a/Cloud". An empty setting quietly falls back to the
    // default, while a relative one is logged and ignored.
    if (!chosen.isEmpty() && QDir::isAbsolutePath(chosen))
        return {QDir::cleanPath(chosen), true};
    if (!chosen.isEmpty())
        log.error("cloud folder setting is not an absolute path: %s", chosen);
    return {QDir(appDataFolder).filePath(QStringLiteral("Cloud")), false};
}

LocalCloudDatabase::LocalCloudDatabase(const QString& folder, const Clock& clock, bool chosenByOwner)
    : m_folder(QDir::cleanPath(folder)), m_chosenByOwner(chosenByOwner), m_clock(clock)
{
    // One thread keeps the file work of successive calls in order, and never lets two calls touch
    // the folder at once.
    m_fileWork.setMaxThreadCount(1);
}

LocalCloudDatabase::~LocalCloudDatabase()
{
    // Queued saves, fetches and deletes run to their end before the object is gone.
    m_fileWork.waitForDone();
}

QCoro::Task<CloudResult<std::vector<CloudRecordSaveResult>>>
LocalCloudDatabase::saveRecords(std::vector<CloudRecord> records)
{
    // The modification time is read when the call is made, on the caller's thread, not when the
    // queued work runs.
    co_return co_await QtConcurrent::run(&m_fileWork, saveInFolder, m_folder, m_chosenByOwner,
                                         std::move(records), m_clock.now());
}

QCoro::Task<CloudResult<CloudRecord>> LocalCloudDatabase::fetchRecord(QString recordName,
                                                                      std::optional<QStringList> desiredKeys)
{
    co_return co_await QtConcurrent::run(&m_fileWork, fetchFromFolder, m_folder, std::move(recordName),
                                         std::move(desiredKeys));
}

QCoro::Task<std::optional<CloudError>> LocalCloudDatabase::deleteRecord(QString recordName)
{
    co_return co_await QtConcurrent::run(&m_fileWork, deleteFromFolder, m_folder, std::move(recordName));
}

QCoro::Task<CloudResult<CloudAccountStatus>> LocalCloudDatabase::accountStatus()
{
    co_return co_await QtConcurrent::run(&m_fileWork, accountStatusOfFolder, m_folder, m_chosenByOwner);
}

} // namespace vellomar::platform
