#pragma once

#include "platform/CloudError.h"
#include "platform/CloudRecord.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <map>
#include <set>
#include <vector>

namespace vellomar::platform {

// The on-disk form of one record of the local cloud folder (docs/cloud-folder.md):
// "<record name>.json" holding the type, name, modification time and typed values in key
// order, and "<record name>.assets/" holding the copies of its asset files.
class CloudRecordFile {
public:
    // Files larger than these are not read: a record holds a few values (the browser list the
    // most), an asset one photo.
    static constexpr qint64 maxRecordFileBytes = 4 * 1024 * 1024;
    static constexpr qint64 maxAssetBytes = 64 * 1024 * 1024;

    // Whether `name` can be used as a record name or an asset file name: it names exactly
    // one entry of the folder, never a path that leads elsewhere.
    static bool isValidName(const QString& name);
    // The error for a record name that isValidName() refuses.
    static CloudError refusedName(const QString& recordName);

    static QString recordFileName(const QString& recordName);
    static QString assetsFolderName(const QString& recordName);
    // The name of the copy of the asset set under `key` from `sourceFile` (the key, and the
    // source's suffix).
    static QString assetFileName(const QString& key, const QString& sourceFile);

    // What saving a record writes besides its file: one copy per asset value.
    struct AssetCopy {
        QString sourceFile;
        QString copyName;     // in the record's assets folder
        QString relativePath; // "<record name>.assets/<copy name>"
    };
    struct SavePlan {
        std::vector<AssetCopy> copies;
        std::map<QString, QString> assetFiles; // key -> copy, relative to the folder
        std::set<QString> copyNames;
    };
    // Checks everything a save needs before anything is written (the name, finite locations,
    // asset keys that make valid file names, asset files that exist), so a refused record
    // leaves no trace. Answers the copies to make, or the record's error.
    static CloudResult<SavePlan> planSave(const CloudRecord& record);

    // The file's JSON; `assetFiles` maps each asset key to its copy's path relative to the folder.
    static QByteArray encode(const CloudRecord& record, const QDateTime& modifiedAt,
                             const std::map<QString, QString>& assetFiles);
    // The record kept as `recordName` in `folder`, or an error that says what is wrong with
    // the file. Its assets point into the record's assets folder.
    static CloudResult<CloudRecord> decode(const QByteArray& json, const QString& recordName,
                                           const QString& folder);
    // Keeps only the values under `desiredKeys` (every value when absent), or answers why not: a
    // named key is a value the caller reads, and one that holds an asset is refused, so that a
    // fetch that names its keys never downloads a file.
    static std::optional<CloudError> keepOnly(CloudRecord& record,
                                              const std::optional<QStringList>& desiredKeys);
};

} // namespace vellomar::platform
