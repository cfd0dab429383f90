#include "alarm/LocalJsonFile.h"

#include <QJsonArray>
#include <QJsonDocument>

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

} // namespace vellomar
