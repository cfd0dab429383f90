#pragma once

#include <QString>

#include <optional>

namespace vellomar {

// How the unattended machine noticed someone; stored and sent as its raw string.
enum class TriggerKind { wake, input, power };

QString rawValue(TriggerKind kind);
std::optional<TriggerKind> triggerKindFromRawValue(const QString& raw);

// The display text of a stored raw value; an unknown text comes back capitalized.
QString triggerKindTitle(const QString& raw);

} // namespace vellomar
