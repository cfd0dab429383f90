#pragma once

#include "platform/SafeFile.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace vellomar {

// What the incident summaries and the false-alarm file share: compact JSON objects whose keys
// keep the order they are given in (QJsonObject would sort them). Their files are read and
// written through platform::SafeFile.

using platform::FileError;

using JsonMembers = std::vector<std::pair<QString, QJsonValue>>;

// One object, compact, members in the given order. Nothing when a number is not finite (JSON
// cannot carry it; writing null instead would make the whole file unreadable).
std::optional<QByteArray> encodeOrderedJsonObject(const JsonMembers& members);

} // namespace vellomar
