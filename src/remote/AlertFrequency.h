#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace vellomar::platform {
class UserDefaults;
}

namespace vellomar {

// How often one incident may alert the phone and the browsers again; stored by raw string.
enum class AlertFrequency { once, everyMinute, everyFiveMinutes, everyPhoto };

QString rawValue(AlertFrequency frequency);
// Exact, case-sensitive match of a raw string.
std::optional<AlertFrequency> alertFrequencyFromRawValue(const QString& raw);

// The four cases in declaration order (the order the panel's picker shows).
const std::vector<AlertFrequency>& allAlertFrequencies();

QString alertFrequencyTitle(AlertFrequency frequency);

// The least time from the last alert to a still that alerts again; none for `once`.
std::optional<double> alertGapSeconds(AlertFrequency frequency);

// The settings key holding the owner's choice, and the choice as an incident reads it:
// a missing key, or a text that names no case exactly, counts as `everyMinute`.
inline constexpr QLatin1String alertFrequencyKey{"alertFrequency"};
AlertFrequency alertFrequencySetting(const platform::UserDefaults& defaults);

} // namespace vellomar
