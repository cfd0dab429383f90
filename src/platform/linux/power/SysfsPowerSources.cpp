#include "platform/linux/power/SysfsPowerSources.h"

#include "platform/linux/power/UdevPowerSupplyMonitor.h"

#include <QDir>
#include <QFile>

namespace vellomar::platform {

namespace {

// One sysfs attribute, trimmed; nothing when the file is missing or cannot be read (a removed
// battery answers reads of its charge with an error).
std::optional<QString> readAttribute(const QDir& supply, const char* name)
{
    QFile file(supply.filePath(QLatin1String(name)));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    char buffer[256];
    const qint64 length = file.read(buffer, sizeof buffer);
    if (length < 0)
        return std::nullopt;
    return QString::fromLatin1(buffer, length).trimmed();
}

// An integer when the text is one, else the text itself, so that garbage stays recognisable.
QVariant capacityValue(const QString& text)
{
    bool isInteger = false;
    const qint64 number = text.toLongLong(&isInteger);
    return isInteger ? QVariant(number) : QVariant(text);
}

bool isExternalPower(const QString& type)
{
    // Current kernels report every USB port as "USB"; older ones used "USB_C", "USB_PD", ...
    return type == QLatin1String("Mains") || type == QLatin1String("USB") ||
           type.startsWith(QLatin1String("USB_"));
}

bool isOnline(const QDir& supply)
{
    bool isNumber = false;
    const int online = readAttribute(supply, "online").value_or(QString()).toInt(&isNumber);
    return isNumber && online > 0; // USB ports may report 2 (programmable supply)
}

bool isPresent(const QDir& supply)
{
    return readAttribute(supply, "present").value_or(QStringLiteral("1")) != QLatin1String("0");
}

// A system battery described with the keys the alarm reads: its energy, else its charge, else
// its capacity in percent, whichever pair of attributes the driver offers.
PowerSourceDescription describeBattery(const QDir& supply)
{
    PowerSourceDescription description{{QStringLiteral("Type"), QStringLiteral("InternalBattery")}};
    const std::pair<const char*, const char*> pairs[] = {{"energy_now", "energy_full"},
                                                         {"charge_now", "charge_full"}};
    for (const auto& [nowName, fullName] : pairs) {
        const auto now = readAttribute(supply, nowName);
        const auto full = readAttribute(supply, fullName);
        if (now && full) {
            description.insert(QStringLiteral("Current Capacity"), capacityValue(*now));
            description.insert(QStringLiteral("Max Capacity"), capacityValue(*full));
            return description;
        }
    }
    if (const auto capacity = readAttribute(supply, "capacity")) {
        description.insert(QStringLiteral("Current Capacity"), capacityValue(*capacity));
        description.insert(QStringLiteral("Max Capacity"), qint64(100));
    }
    return description;
}

} // namespace

SysfsPowerSources::SysfsPowerSources(QString root) : m_root(std::move(root)) {}

std::optional<PowerSourcesSnapshot> SysfsPowerSources::snapshot() const
{
    const QDir root(m_root);
    if (!root.exists())
        return std::nullopt;

    PowerSourcesSnapshot snapshot;
    bool externalPowerOnline = false;
    bool batteryPresent = false;
    // Sorted by name, so that the order of several batteries does not change between reads.
    for (const QString& name : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QDir supply(root.filePath(name));
        // A peripheral's supply (a wireless mouse's battery) says nothing about this machine.
        if (readAttribute(supply, "scope") == QLatin1String("Device"))
            continue;
        const QString type = readAttribute(supply, "type").value_or(QString());
        if (isExternalPower(type)) {
            externalPowerOnline = externalPowerOnline || isOnline(supply);
        } else if (type == QLatin1String("Battery") && isPresent(supply)) {
            batteryPresent = true;
            snapshot.sources.append(describeBattery(supply));
        }
    }
    const bool onBattery = !externalPowerOnline && batteryPresent;
    snapshot.providingType = QLatin1String(onBattery ? batteryPowerType : acPowerType);
    return snapshot;
}

std::unique_ptr<PowerSourceNotificationSource>
SysfsPowerSources::createNotificationSource(std::function<void()> changed)
{
    return UdevPowerSupplyMonitor::create(std::move(changed));
}

} // namespace vellomar::platform
