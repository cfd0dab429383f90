/*
 * Keeps a record's typed values as a vector of key/value pairs, searched linearly, so keys stay in
 * the order they were first set.
 */
#include "platform/CloudRecord.h"

#include <algorithm>

namespace vellomar::platform {

CloudRecord::CloudRecord(QString recordType, QString recordName)
    : m_recordType(std::move(recordType)), m_recordName(std::move(recordName))
{
}

void CloudRecord::setValue(const QString& key, CloudValue value)
{
    const auto existing = std::find_if(m_values.begin(), m_values.end(),
                                       [&key](const auto& entry) { return entry.first == key; });
    // A key that is already set is overwritten in place, so setting it again never adds a
    // duplicate or moves the key.
    if (existing != m_values.end())
        existing->second = std::move(value);
    else
        m_values.emplace_back(key, std::move(value));
}

const CloudValue* CloudRecord::value(const QString& key) const
{
    const auto found = std::find_if(m_values.begin(), m_values.end(),
                                    [&key](const auto& entry) { return entry.first == key; });
    // The pointer points into m_values and may dangle after a later setValue that appends, or
    // after keepOnly.
    return found != m_values.end() ? &found->second : nullptr;
}

QStringList CloudRecord::keys() const
{
    QStringList keys;
    for (const auto& entry : m_values)
        keys.append(entry.first);
    return keys;
}

void CloudRecord::keepOnly(const std::optional<QStringList>& keys)
{
    // When the list is absent, every value stays. An empty list removes them all.
    if (keys)
        std::erase_if(m_values, [&keys](const auto& entry) { return !keys->contains(entry.first); });
}

} // namespace vellomar::platform
