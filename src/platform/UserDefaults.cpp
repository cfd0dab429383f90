/*
 * Keeps the settings in memory as one JSON object that maps each key to a {"type", "value"} pair.
 * The constructor loads it once through SafeFile::read, and save() rewrites the whole file after
 * every change. Readers go through typed(), which answers only when the stored type tag matches
 * the one asked for. When a file cannot be read and cannot be moved aside, m_fileIsCorrupt stays
 * set, and each save tries again before writing, so that file is never written over.
 */
#include "platform/UserDefaults.h"

#include "platform/Logger.h"
#include "platform/SafeFile.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QStandardPaths>

namespace vellomar::platform {

namespace {
const Logger log(QStringLiteral("app"));
// The tags stored in each entry's "type" field; a value stored under one tag reads as absent
// through the reader for another.
constexpr auto typeBool = "bool";
constexpr auto typeInteger = "integer";
constexpr auto typeDouble = "double";
constexpr auto typeString = "string";
constexpr auto typeBytes = "bytes";
} // namespace

QString UserDefaults::standardFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Vellomar/defaults.json");
}

UserDefaults::UserDefaults(QString filePath, QObject* parent)
    : QObject(parent), m_filePath(std::move(filePath))
{
    const auto file = SafeFile::read(m_filePath, maxFileBytes);
    // A missing file is a first start: the settings start empty and nothing is moved aside.
    if (file.failure == SafeFile::ReadFailure::missing)
        return;
    // No bytes means the read failed (a link, a FIFO, too large, unreadable); like valid JSON that
    // is not an object, an array say, it falls to the handling below.
    if (file.bytes) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(*file.bytes, &error);
        if (error.error == QJsonParseError::NoError && document.isObject()) {
            m_values = document.object();
            return;
        }
    }
    // Settings that are not read are not there: the owner must learn it now, not at the first
    // change (which may never come), and find what stood at the file's place beside it.
    m_fileIsCorrupt = true;
    keepAside();
}

bool UserDefaults::keepAside()
{
    const SafeFile::AsideResult moved = SafeFile::moveAside(m_filePath);
    if (moved.failure) {
        // exists() follows links, so isSymLink() catches a link left dangling. If nothing stands
        // there, the flag is cleared as though the move had succeeded.
        const QFileInfo entry(m_filePath);
        // Gone since it was read: nothing is left to keep.
        if (entry.exists() || entry.isSymLink()) {
            log.error("settings file could not be moved aside: %s", moved.failure->description);
            return false;
        }
    } else {
        log.error("unreadable settings file moved to %s", moved.aside);
    }
    m_fileIsCorrupt = false;
    return true;
}

std::optional<QJsonValue> UserDefaults::typed(const QString& key, const char* type) const
{
    const QJsonValue entry = m_values.value(key);
    // An absent key yields an undefined value, which is not an object, so it reads as nothing.
    if (!entry.isObject())
        return std::nullopt;
    const QJsonObject object = entry.toObject();
    if (object.value(QStringLiteral("type")).toString() != QLatin1String(type))
        return std::nullopt;
    if (!object.contains(QStringLiteral("value")))
        return std::nullopt;
    return object.value(QStringLiteral("value"));
}

std::optional<bool> UserDefaults::boolValue(const QString& key) const
{
    const auto value = typed(key, typeBool);
    return value && value->isBool() ? std::optional(value->toBool()) : std::nullopt;
}

std::optional<qint64> UserDefaults::integerValue(const QString& key) const
{
    // Integers are kept as text so that all 64 bits survive the JSON round trip.
    const auto value = typed(key, typeInteger);
    if (!value || !value->isString())
        return std::nullopt;
    bool ok = false;
    // Text that does not parse, "12abc" say, or that overflows qint64, reads as absent.
    const qint64 number = value->toString().toLongLong(&ok);
    return ok ? std::optional(number) : std::nullopt;
}

std::optional<double> UserDefaults::doubleValue(const QString& key) const
{
    const auto value = typed(key, typeDouble);
    return value && value->isDouble() ? std::optional(value->toDouble()) : std::nullopt;
}

std::optional<QString> UserDefaults::stringValue(const QString& key) const
{
    const auto value = typed(key, typeString);
    return value && value->isString() ? std::optional(value->toString()) : std::nullopt;
}

std::optional<QByteArray> UserDefaults::bytesValue(const QString& key) const
{
    const auto value = typed(key, typeBytes);
    if (!value || !value->isString())
        return std::nullopt;
    auto decoded =
        QByteArray::fromBase64Encoding(value->toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? std::optional(*decoded) : std::nullopt;
}

bool UserDefaults::contains(const QString& key) const
{
    return m_values.contains(key);
}

bool UserDefaults::setBool(const QString& key, bool value)
{
    return store(key, typeBool, value);
}

bool UserDefaults::setInteger(const QString& key, qint64 value)
{
    return store(key, typeInteger, QString::number(value));
}

bool UserDefaults::setDouble(const QString& key, double value)
{
    return store(key, typeDouble, value);
}

bool UserDefaults::setString(const QString& key, const QString& value)
{
    return store(key, typeString, value);
}

bool UserDefaults::setBytes(const QString& key, const QByteArray& value)
{
    return store(key, typeBytes, QString::fromLatin1(value.toBase64()));
}

bool UserDefaults::remove(const QString& key)
{
    // Removing an absent key saves nothing, emits nothing and reports success.
    if (!m_values.contains(key))
        return true;
    m_values.remove(key);
    const bool saved = save();
    // Emitted even when the save fails, since the value in memory is gone either way.
    emit changed(key);
    return saved;
}

bool UserDefaults::store(const QString& key, const char* type, const QJsonValue& value)
{
    QJsonObject entry{{QStringLiteral("type"), QLatin1String(type)}, {QStringLiteral("value"), value}};
    // The whole entry is compared, so the same value under another type counts as a change.
    // Calling setBool("a", true) twice saves both times but emits only on the first call.
    const bool same = m_values.value(key) == entry;
    m_values.insert(key, entry);
    const bool saved = save();
    if (!same)
        emit changed(key);
    return saved;
}

bool UserDefaults::save()
{
    // A returned error means failure. Without the folder (created with mode 0700), the write could
    // not succeed.
    if (SafeFile::createFolder(QFileInfo(m_filePath).absolutePath()))
        return false;
    // What could not be read is kept rather than written over.
    if (m_fileIsCorrupt && !keepAside())
        return false;
    // An empty result means the new content replaced the file whole.
    return !SafeFile::write(m_filePath, QJsonDocument(m_values).toJson(QJsonDocument::Compact));
}

} // namespace vellomar::platform
