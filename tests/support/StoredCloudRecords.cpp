/*
 * Reads cloud record files apart from the app's own decoder. Each JSON object becomes a
 * StoredCloudRecord with its type, its name and its ordered key, type and value triples. The
 * folder readers list "*.json" files by name, skip those that cannot be opened or do not parse,
 * and can filter the results by record type.
 */
#include "support/StoredCloudRecords.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace vellomar::test {

QStringList StoredCloudRecord::keysAndTypes() const
{
    QStringList result;
    for (const Value& stored : values)
        result << stored.key + QLatin1Char(':') + stored.type;
    return result;
}

std::optional<QJsonValue> StoredCloudRecord::value(const QString& key) const
{
    // A key stored twice counts with its later value.
    for (auto it = values.rbegin(); it != values.rend(); ++it) {
        if (it->key == key)
            return it->value;
    }
    return std::nullopt;
}

QString StoredCloudRecord::text(const QString& key) const
{
    // An absent key or a value that is not a string gives an empty string.
    return value(key).value_or(QJsonValue()).toString();
}

QDateTime StoredCloudRecord::date(const QString& key) const
{
    // Empty or badly formatted text gives an invalid QDateTime.
    return QDateTime::fromString(text(key), Qt::ISODateWithMs);
}

std::optional<StoredCloudRecord> storedCloudRecord(const QString& fileName, const QByteArray& content)
{
    const QJsonDocument document = QJsonDocument::fromJson(content);
    // Invalid JSON, or JSON that is not an object, such as an array, gives nothing.
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    // Missing fields become empty strings. A missing "values" becomes an empty array, so the
    // record has no values.
    StoredCloudRecord record{fileName,
                             object.value(QStringLiteral("recordType")).toString(),
                             object.value(QStringLiteral("recordName")).toString(),
                             {}};
    for (const QJsonValue& element : object.value(QStringLiteral("values")).toArray()) {
        // An element that is not an object gives an empty key and type and an undefined value.
        const QJsonObject stored = element.toObject();
        record.values.push_back({stored.value(QStringLiteral("key")).toString(),
                                 stored.value(QStringLiteral("type")).toString(),
                                 stored.value(QStringLiteral("value"))});
    }
    return record;
}

std::vector<StoredCloudRecord> storedCloudRecords(const QString& folder)
{
    std::vector<StoredCloudRecord> records;
    const QDir dir(folder);
    for (const QString& name : dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // chopped(5) drops ".json", so "abc.json" becomes "abc".
        if (std::optional<StoredCloudRecord> record = storedCloudRecord(name.chopped(5), file.readAll()))
            records.push_back(std::move(*record));
    }
    return records;
}

std::vector<StoredCloudRecord> storedCloudRecords(const QString& folder, const QString& recordType)
{
    std::vector<StoredCloudRecord> records;
    // The records are moved out of the temporary list from the full read.
    for (StoredCloudRecord& record : storedCloudRecords(folder)) {
        if (record.recordType == recordType)
            records.push_back(std::move(record));
    }
    return records;
}

} // namespace vellomar::test
