#pragma once

#include "platform/CloudError.h"
#include "platform/CloudRecord.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <map>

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

    static QString recordFileName(const QString& recordName);
    static QString assetsFolderName(const QString& recordName);
    // The name of the copy of the asset set under `key` from `sourceFile` (the key, and the
    // source's suffix).
    static QString assetFileName(const QString& key, const QString& sourceFile);

    // The file's JSON; `assetFiles` maps each asset key to its copy's path relative to the folder.
    static QByteArray encode(const CloudRecord& record, const QDateTime& modifiedAt,
                             const std::map<QString, QString>& assetFiles);
    // The record kept as `recordName` in `folder`, or an error that says what is wrong with
    // the file. Its assets point into the record's assets folder.
    static CloudResult<CloudRecord> decode(const QByteArray& json, const QString& recordName,
                                           const QString& folder);
};

} // namespace vellomar::platform
