#include "alarm/PowerStatus.h"

#include "platform/PowerSources.h"

#include <cmath>
#include <limits>

namespace vellomar {

namespace {

std::optional<qint64> integerValue(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return value.toLongLong();
    default:
        return std::nullopt;
    }
}

// The charge of one source in percent, or nothing when the source is not a readable internal battery.
std::optional<int> chargePercent(const platform::PowerSourceDescription& description)
{
    if (description.value(QStringLiteral("Type")).toString() != QLatin1String("InternalBattery"))
        return std::nullopt;
    const auto current = integerValue(description.value(QStringLiteral("Current Capacity")));
    const auto maximum = integerValue(description.value(QStringLiteral("Max Capacity")));
    if (!current || !maximum || *maximum < 1)
        return std::nullopt;
    const double percent = std::round(double(*current) / double(*maximum) * 100.0);
    // Absurd capacities would not fit the result; such a source is as unreadable as garbage.
    if (percent < double(std::numeric_limits<int>::min()) ||
        percent > double(std::numeric_limits<int>::max()))
        return std::nullopt;
    return int(percent);
}

} // namespace

PowerStatus PowerStatus::current(const platform::PowerSources& powerSources)
{
    const auto snapshot = powerSources.snapshot();
    if (!snapshot)
        return PowerStatus{std::nullopt, true};

    PowerStatus status;
    for (const auto& description : snapshot->sources) {
        if (const auto percent = chargePercent(description))
            status.batteryPercent = percent;
    }
    status.isOnACPower = snapshot->providingType != QLatin1String(platform::batteryPowerType);
    return status;
}

} // namespace vellomar
