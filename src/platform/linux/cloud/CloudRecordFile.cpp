/*
 * Turns a CloudRecord into the JSON of its record file and back, checking names and values on the
 * way. Each value is stored as an entry with a key, a type text and the value; dates go out in
 * UTC, 64-bit integers as decimal text, and assets as paths inside the record's own assets folder.
 * Saving is planned first: planSave checks the record and works out where each asset is copied,
 * and encode then takes that plan's asset paths. decode treats anything it cannot read back as a
 * damaged file rather than skipping it.
 */
#include "platform/linux/cloud/CloudRecordFile.h"

#include "platform/Overloaded.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace vellomar::platform {

namespace {

const QString typeText = QStringLiteral("text");
const QString typeDate = QStringLiteral("date");
const QString typeInteger = QStringLiteral("int64");
const QString typeLocation = QStringLiteral("location");
const QString typeReference = QStringLiteral("reference");
const QString typeAsset = QStringLiteral("asset");

// A file name is at most 255 bytes, and the longest entry a record owns is its assets folder.
constexpr int maximumNameBytes = 255 - 7;

// Gives tr() the CloudRecordFile translation context inside functions that belong to no class.
struct Text {
    Q_DECLARE_TR_FUNCTIONS(CloudRecordFile)
};

QString dateText(const QDateTime& date)
{
    // Written with milliseconds, the form that dateFromJson reads back.
    return date.toUTC().toString(Qt::ISODateWithMs);
}

// A date must say its zone ("Z" or an offset): a bare local time would mean a different
// instant on the phone than here. It must also be one that can be written back.
std::optional<QDateTime> dateFromJson(const QJsonValue& value)
{
    if (!value.isString())
        return std::nullopt;
    const QDateTime date = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    // A string with no zone parses as local time and is refused.
    if (!date.isValid() || date.timeSpec() == Qt::LocalTime)
        return std::nullopt;
    // Dates are written in UTC, where an offset can carry one past the years the form holds.
    const QDateTime utc = date.toUTC();
    // Example: a time late in year 9999 with a negative offset moves into year 10000 in UTC and is
    // refused.
    if (utc.date().year() < 1 || utc.date().year() > 9999)
        return std::nullopt;
    return utc;
}

// 64-bit integers are written as decimal text, since JSON numbers lose precision beyond 2^53;
// a JSON number with a whole value is read as well.
std::optional<qint64> integerFromJson(const QJsonValue& value)
{
    if (value.isString()) {
        bool ok = false;
        // The text must be a whole decimal number that fits in 64 bits; anything else fails.
        const qint64 number = value.toString().toLongLong(&ok);
        return ok ? std::optional(number) : std::nullopt;
    }
    // toInteger answers its default for a number that is not whole or does not fit, so two
    // different defaults disagree then. Example: 3.0 gives 3 both times and is read; 2.5 gives 0
    // and 1 and is refused.
    if (value.isDouble() && value.toInteger(0) == value.toInteger(1))
        return value.toInteger();
    return std::nullopt;
}

QJsonObject locationToJson(const CloudLocation& location)
{
    return {{QStringLiteral("latitude"), location.latitude},
            {QStringLiteral("longitude"), location.longitude},
            {QStringLiteral("altitude"), location.altitude},
            {QStringLiteral("horizontalAccuracy"), location.horizontalAccuracy},
            {QStringLiteral("verticalAccuracy"), location.verticalAccuracy},
            {QStringLiteral("timestamp"), dateText(location.timestamp)}};
}

std::optional<CloudLocation> locationFromJson(const QJsonValue& value)
{
    const QJsonObject object = value.toObject();
    CloudLocation location;
    // All five numbers must be present as JSON numbers and the timestamp must pass dateFromJson,
    // or the whole location is refused.
    const std::pair<const char*, double*> numbers[] = {
        {"latitude", &location.latitude},
        {"longitude", &location.longitude},
        {"altitude", &location.altitude},
        {"horizontalAccuracy", &location.horizontalAccuracy},
        {"verticalAccuracy", &location.verticalAccuracy},
    };
    for (const auto& [name, field] : numbers) {
        const QJsonValue number = object.value(QLatin1String(name));
        if (!number.isDouble())
            return std::nullopt;
        *field = number.toDouble();
    }
    const auto timestamp = dateFromJson(object.value(QStringLiteral("timestamp")));
    if (!timestamp)
        return std::nullopt;
    location.timestamp = *timestamp;
    return location;
}

std::optional<CloudReference> referenceFromJson(const QJsonValue& value)
{
    const QJsonValue name = value.toObject().value(QStringLiteral("recordName"));
    // A reference needs a non-empty record name; the action member is not read.
    if (!name.isString() || name.toString().isEmpty())
        return std::nullopt;
    return CloudReference{name.toString()};
}

// An asset must lie in the record's own assets folder, so a file written by someone else
// cannot make us hand out a path elsewhere on the machine.
std::optional<CloudAsset> assetFromJson(const QJsonValue& value, const QString& recordName,
                                        const QString& folder)
{
    const QString file = value.toObject().value(QStringLiteral("file")).toString();
    const QString prefix = CloudRecordFile::assetsFolderName(recordName) + QLatin1Char('/');
    // Example: for record "r", "r.assets/photo.jpg" is accepted, while "r.assets/sub/x" and
    // "r.assets/.." fail isValidName and "other.assets/x" fails the prefix.
    if (!file.startsWith(prefix) || !CloudRecordFile::isValidName(file.mid(prefix.size())))
        return std::nullopt;
    // The result is joined to the folder passed in, so it points inside that folder.
    return CloudAsset{QDir(folder).filePath(file)};
}

std::optional<CloudValue> valueFromJson(const QString& type, const QJsonValue& value,
                                        const QString& recordName, const QString& folder)
{
    if (type == typeText)
        return value.isString() ? std::optional<CloudValue>(value.toString()) : std::nullopt;
    if (type == typeDate)
        return dateFromJson(value);
    if (type == typeInteger)
        return integerFromJson(value);
    if (type == typeLocation)
        return locationFromJson(value);
    if (type == typeReference)
        return referenceFromJson(value);
    if (type == typeAsset)
        return assetFromJson(value, recordName, folder);
    // An unknown type text gives no value, which decode reports as damage.
    return std::nullopt;
}

} // namespace

bool CloudRecordFile::isValidName(const QString& name)
{
    // Rejects anything that would not be one plain file name: empty, a dot entry, too long in
    // UTF-8, or holding a slash, backslash or control character.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    if (name.toUtf8().size() > maximumNameBytes)
        return false;
    return std::none_of(name.begin(), name.end(), [](QChar c) {
        return c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control;
    });
}

CloudError CloudRecordFile::refusedName(const QString& recordName)
{
    return CloudError{CloudErrorCode::invalidArguments,
                      Text::tr("record name \"%1\" is not allowed").arg(recordName), std::nullopt};
}

std::optional<CloudError> CloudRecordFile::keepOnly(CloudRecord& record,
                                                    const std::optional<QStringList>& desiredKeys)
{
    // With no desired keys the loop is empty and the check passes.
    for (const QString& key : desiredKeys.value_or(QStringList())) {
        // Asking for an asset key among the desired keys is refused before anything is dropped.
        if (record.valueAs<CloudAsset>(key))
            return CloudError{
                CloudErrorCode::invalidArguments,
                Text::tr("the value %1 of record %2 is a file, not a value").arg(key, record.recordName()),
                std::nullopt};
    }
    record.keepOnly(desiredKeys);
    return std::nullopt;
}

QString CloudRecordFile::recordFileName(const QString& recordName)
{
    return recordName + QStringLiteral(".json");
}

QString CloudRecordFile::assetsFolderName(const QString& recordName)
{
    return recordName + QStringLiteral(".assets");
}

QString CloudRecordFile::assetFileName(const QString& key, const QString& sourceFile)
{
    // Example: key "photo" and source "a.jpg" give "photo.jpg"; a source with no suffix gives
    // "photo".
    const QString suffix = QFileInfo(sourceFile).suffix();
    return suffix.isEmpty() ? key : key + QLatin1Char('.') + suffix;
}

CloudResult<CloudRecordFile::SavePlan> CloudRecordFile::planSave(const CloudRecord& record)
{
    const QString& name = record.recordName();
    const auto refused = [](CloudErrorCode code, const QString& description) {
        return CloudError{code, description, std::nullopt};
    };
    if (!isValidName(name))
        return refusedName(name);
    SavePlan plan;
    // Checks stop at the first problem, so the error names one key.
    for (const auto& [key, value] : record.values()) {
        if (const auto* location = std::get_if<CloudLocation>(&value)) {
            const double numbers[] = {location->latitude, location->longitude, location->altitude,
                                      location->horizontalAccuracy, location->verticalAccuracy};
            // JSON has no form for infinities or NaN, so such a location could not be written.
            if (!std::all_of(std::begin(numbers), std::end(numbers),
                             [](double n) { return std::isfinite(n); }))
                return refused(CloudErrorCode::invalidArguments,
                               Text::tr("location \"%1\" is not a finite number").arg(key));
        }
        const auto* asset = std::get_if<CloudAsset>(&value);
        if (!asset)
            continue;
        const QString copyName = assetFileName(key, asset->filePath);
        if (!isValidName(copyName))
            return refused(CloudErrorCode::invalidArguments,
                           Text::tr("asset key \"%1\" is not allowed").arg(key));
        // The source must be an existing regular file now; a folder or a missing path is refused.
        if (!QFileInfo(asset->filePath).isFile())
            return refused(CloudErrorCode::assetFileNotFound,
                           Text::tr("asset file not found: %1").arg(asset->filePath));
        // Example: record "r" and copy name "photo.jpg" give "r.assets/photo.jpg", the form
        // assetFromJson accepts back.
        const QString relative = assetsFolderName(name) + QLatin1Char('/') + copyName;
        // encode looks asset paths up here by key.
        plan.assetFiles[key] = relative;
        plan.copies.push_back(AssetCopy{asset->filePath, copyName, relative});
        plan.copyNames.insert(copyName);
    }
    return plan;
}

QByteArray CloudRecordFile::encode(const CloudRecord& record, const QDateTime& modifiedAt,
                                   const std::map<QString, QString>& assetFiles)
{
    QJsonArray values;
    for (const auto& entry : record.values()) {
        // A lambda below captures the key, which not every compiler allows of a structured binding.
        const QString& key = entry.first;
        const auto [type, json] = std::visit(
            Overloaded{
                [](const QString& text) { return std::pair(typeText, QJsonValue(text)); },
                [](const QDateTime& date) { return std::pair(typeDate, QJsonValue(dateText(date))); },
                [](qint64 number) { return std::pair(typeInteger, QJsonValue(QString::number(number))); },
                [](const CloudLocation& location) {
                    return std::pair(typeLocation, QJsonValue(locationToJson(location)));
                },
                [](const CloudReference& reference) {
                    // Every reference is written with action "none".
                    return std::pair(typeReference, QJsonValue(QJsonObject{
                                                        {QStringLiteral("recordName"), reference.recordName},
                                                        {QStringLiteral("action"), QStringLiteral("none")}}));
                },
                [&assetFiles, &key](const CloudAsset&) {
                    // at() throws when the key is missing, so assetFiles must hold every asset key
                    // of the record, as planSave's assetFiles does.
                    return std::pair(typeAsset,
                                     QJsonValue(QJsonObject{{QStringLiteral("file"), assetFiles.at(key)}}));
                },
            },
            entry.second);
        values.append(QJsonObject{
            {QStringLiteral("key"), key}, {QStringLiteral("type"), type}, {QStringLiteral("value"), json}});
    }
    const QJsonObject file{{QStringLiteral("recordType"), record.recordType()},
                           {QStringLiteral("recordName"), record.recordName()},
                           {QStringLiteral("modifiedAt"), dateText(modifiedAt)},
                           {QStringLiteral("values"), values}};
    return QJsonDocument(file).toJson(QJsonDocument::Compact);
}

CloudResult<CloudRecord> CloudRecordFile::decode(const QByteArray& json, const QString& recordName,
                                                 const QString& folder)
{
    // Every problem is reported as an internal error that names the record's file.
    const auto damaged = [&recordName](const QString& why) {
        return CloudError{CloudErrorCode::internalError,
                          Text::tr("record file %1 is damaged: %2").arg(recordFileName(recordName), why),
                          std::nullopt};
    };
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return damaged(parseError.errorString());
    if (!document.isObject())
        return damaged(Text::tr("not a JSON object"));
    const QJsonObject file = document.object();

    const QJsonValue recordType = file.value(QStringLiteral("recordType"));
    // A missing recordType or values member is allowed and reads as empty text or an empty array.
    if (!recordType.isUndefined() && !recordType.isString())
        return damaged(Text::tr("\"recordType\" is not a text"));
    const QJsonValue values = file.value(QStringLiteral("values"));
    if (!values.isUndefined() && !values.isArray())
        return damaged(Text::tr("\"values\" is not an array"));

    // The file's name is the record's name; a "recordName" member is only informative.
    CloudRecord record(recordType.toString(), recordName);
    for (const QJsonValue& entryValue : values.toArray()) {
        // An entry that is not an object reads as an empty object and so fails the key check.
        const QJsonObject entry = entryValue.toObject();
        const QString key = entry.value(QStringLiteral("key")).toString();
        const QString type = entry.value(QStringLiteral("type")).toString();
        if (key.isEmpty())
            return damaged(Text::tr("a value without a key"));
        auto value = valueFromJson(type, entry.value(QStringLiteral("value")), recordName, folder);
        if (!value)
            return damaged(Text::tr("the value of \"%1\" is not a valid %2")
                               .arg(key, type.isEmpty() ? Text::tr("value") : type));
        // Accepted values go into the record in file order.
        record.setValue(key, std::move(*value));
    }
    return record;
}

} // namespace vellomar::platform
