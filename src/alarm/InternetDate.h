#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace vellomar {

// The one date form of our local JSON files: an RFC 3339 internet date-time in UTC with whole
// seconds and a trailing "Z", such as "2024-05-01T09:30:00Z".

// Fractions of a second are dropped. Nothing for an invalid date or a year outside 1-9999,
// which the form cannot carry.
std::optional<QString> encodeInternetDate(const QDateTime& date);

// Strict: any other form (a fraction of a second, an offset, a lower-case letter, a space) or an
// impossible date or time gives nothing.
std::optional<QDateTime> decodeInternetDate(const QString& text);

} // namespace vellomar
