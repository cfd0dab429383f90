#include "alarm/LocalJsonFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

#include <cmath>

namespace vellomar {

namespace {

// Qt writes single values only inside a document, so wrap the value in an array and unwrap it.
QByteArray compactJson(const QJsonValue& value)
{
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

} // namespace

std::optional<QByteArray> encodeOrderedJsonObject(const JsonMembers& members)
{
    QByteArray json("{");
    for (const auto& [key, value] : members) {
        if (value.isDouble() && !std::isfinite(value.toDouble()))
            return std::nullopt;
        if (json.size() > 1)
            json += ',';
        json += compactJson(key);
        json += ':';
        json += compactJson(value);
    }
    json += '}';
    return json;
}

std::optional<QByteArray> readWholeFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

std::optional<FileError> createFolder(const QString& path)
{
    if (QFileInfo(path).isDir() || QDir().mkpath(path))
        return std::nullopt;
    return FileError{QStringLiteral("could not create the folder %1").arg(path)};
}

std::optional<FileError> writeFileAtomically(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return FileError{file.errorString()};
    file.write(bytes); // a failed write makes the commit fail and leaves the old file alone
    if (!file.commit())
        return FileError{file.errorString()};
    return std::nullopt;
}

} // namespace vellomar
