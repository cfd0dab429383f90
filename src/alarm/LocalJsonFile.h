#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace vellomar {

// What the incident summaries and the false-alarm file share: compact JSON objects whose keys
// keep the order they are given in (QJsonObject would sort them), and whole-file reads and
// atomic writes.

// A failed file or encoding step, described for the log.
struct FileError {
    QString description;
};

using JsonMembers = std::vector<std::pair<QString, QJsonValue>>;

// One object, compact, members in the given order. Nothing when a number is not finite (JSON
// cannot carry it; writing null instead would make the whole file unreadable).
std::optional<QByteArray> encodeOrderedJsonObject(const JsonMembers& members);

// The whole file, or nothing when it is missing or cannot be read.
std::optional<QByteArray> readWholeFile(const QString& path);

// Creates the folder with its intermediate folders; an existing folder is no error.
std::optional<FileError> createFolder(const QString& path);

// Writes a temporary file beside `path` and moves it into place, so a reader sees the old
// content or the new one, whole.
std::optional<FileError> writeFileAtomically(const QString& path, const QByteArray& bytes);

} // namespace vellomar
