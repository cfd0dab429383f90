#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace vellomar::platform {

// A location value as the cloud database stores it. A negative accuracy marks the matching
// coordinate as not valid (vertical accuracy -1: the altitude means nothing).
struct CloudLocation {
    double latitude = 0;
    double longitude = 0;
    double altitude = 0;
    double horizontalAccuracy = 0;
    double verticalAccuracy = -1;
    QDateTime timestamp;

    bool operator==(const CloudLocation&) const = default;
};

// A reference to another record of the default zone, with the action "none": deleting the
// target leaves the referring record alone.
struct CloudReference {
    QString recordName;

    bool operator==(const CloudReference&) const = default;
};

// A file carried by a record. When saving, the file is read from filePath; a fetched record
// points at the copy the database keeps.
struct CloudAsset {
    QString filePath;

    bool operator==(const CloudAsset&) const = default;
};

// The typed values a record holds: text, date, 64-bit integer, location, reference, asset.
using CloudValue = std::variant<QString, QDateTime, qint64, CloudLocation, CloudReference, CloudAsset>;

// One record of the default zone: a type, a name, and typed values kept in the order their
// keys were first set.
class CloudRecord {
public:
    CloudRecord(QString recordType, QString recordName);

    const QString& recordType() const { return m_recordType; }
    const QString& recordName() const { return m_recordName; }

    // Sets `key` to `value`; a key that is already set keeps its place.
    void setValue(const QString& key, CloudValue value);
    // The value under `key`, or null when the key is not set.
    const CloudValue* value(const QString& key) const;
    // The value under `key` when it is set and of type T.
    template <typename T> std::optional<T> valueAs(const QString& key) const
    {
        const CloudValue* found = value(key);
        if (!found || !std::holds_alternative<T>(*found))
            return std::nullopt;
        return std::get<T>(*found);
    }

    const std::vector<std::pair<QString, CloudValue>>& values() const { return m_values; }
    QStringList keys() const;
    // Keeps only the values under `keys`, in their order; every value when absent.
    void keepOnly(const std::optional<QStringList>& keys);

    bool operator==(const CloudRecord&) const = default;

private:
    QString m_recordType;
    QString m_recordName;
    std::vector<std::pair<QString, CloudValue>> m_values;
};

} // namespace vellomar::platform
