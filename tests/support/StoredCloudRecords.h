#pragma once

#include <QDateTime>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace vellomar::test {

// A record as another reader of the cloud folder (or of the WebDAV collection) finds it in its
// "<record name>.json" file, read independently of the app's own decoder.
struct StoredCloudRecord {
    struct Value {
        QString key;
        QString type;
        QJsonValue value;
    };

    QString fileName; // without ".json"
    QString recordType;
    QString recordName;
    std::vector<Value> values;

    // "key:type" for every value, in the order stored.
    QStringList keysAndTypes() const;
    // The stored value of `key`: its text, or for objects the JSON value as it stands.
    std::optional<QJsonValue> value(const QString& key) const;
    QString text(const QString& key) const;
    // A "date" value read to the millisecond; invalid when absent or not a date.
    QDateTime date(const QString& key) const;
};

// The record of the file "<fileName>.json" holding `content`; nothing when it does not parse.
std::optional<StoredCloudRecord> storedCloudRecord(const QString& fileName, const QByteArray& content);
// Every record file of `folder` that parses, in file-name order.
std::vector<StoredCloudRecord> storedCloudRecords(const QString& folder);
// The records of one type.
std::vector<StoredCloudRecord> storedCloudRecords(const QString& folder, const QString& recordType);

} // namespace vellomar::test
