#include "remote/AlertFrequency.h"

#include "platform/UserDefaults.h"

#include <QCoreApplication>

namespace vellomar {

QString rawValue(AlertFrequency frequency)
{
    switch (frequency) {
    case AlertFrequency::once:
        return QStringLiteral("once");
    case AlertFrequency::everyMinute:
        return QStringLiteral("everyMinute");
    case AlertFrequency::everyFiveMinutes:
        return QStringLiteral("everyFiveMinutes");
    case AlertFrequency::everyPhoto:
        return QStringLiteral("everyPhoto");
    }
    return {};
}

std::optional<AlertFrequency> alertFrequencyFromRawValue(const QString& raw)
{
    for (AlertFrequency frequency : allAlertFrequencies()) {
        if (rawValue(frequency) == raw)
            return frequency;
    }
    return std::nullopt;
}

const std::vector<AlertFrequency>& allAlertFrequencies()
{
    static const std::vector<AlertFrequency> all{AlertFrequency::once, AlertFrequency::everyMinute,
                                                 AlertFrequency::everyFiveMinutes,
                                                 AlertFrequency::everyPhoto};
    return all;
}

QString alertFrequencyTitle(AlertFrequency frequency)
{
    switch (frequency) {
    case AlertFrequency::once:
        return QCoreApplication::translate("AlertFrequency", "Once");
    case AlertFrequency::everyMinute:
        return QCoreApplication::translate("AlertFrequency", "Every minute");
    case AlertFrequency::everyFiveMinutes:
        return QCoreApplication::translate("AlertFrequency", "Every 5 minutes");
    case AlertFrequency::everyPhoto:
        return QCoreApplication::translate("AlertFrequency", "Every photo");
    }
    return {};
}

std::optional<double> alertGapSeconds(AlertFrequency frequency)
{
    switch (frequency) {
    case AlertFrequency::once:
        return std::nullopt;
    case AlertFrequency::everyMinute:
        return 60;
    case AlertFrequency::everyFiveMinutes:
        return 300;
    case AlertFrequency::everyPhoto:
        return 0;
    }
    return std::nullopt;
}

AlertFrequency alertFrequencySetting(const platform::UserDefaults& defaults)
{
    const auto stored = defaults.stringValue(alertFrequencyKey);
    if (!stored)
        return AlertFrequency::everyMinute;
    return alertFrequencyFromRawValue(*stored).value_or(AlertFrequency::everyMinute);
}

} // namespace vellomar
