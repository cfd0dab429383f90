/*
 * Reads the bundled Info.json resource once into a map and answers string lookups from it, with a
 * fallback for each key that is absent.
 */
#include "alarm/AppConfig.h"

#include "platform/BuildConfig.h"

#include <QFile>
#include <QJsonDocument>

namespace vellomar {

const AppConfig& AppConfig::shared()
{
    // Loaded on the first call. A resource that is missing or cannot be read gives an empty map,
    // so every lookup falls back.
    static const AppConfig config([] {
        QFile file(QStringLiteral(":/vellomar/Info.json"));
        if (!file.open(QIODevice::ReadOnly))
            return QVariantMap{};
        return QJsonDocument::fromJson(file.readAll()).toVariant().toMap();
    }());
    return config;
}

AppConfig::AppConfig(QVariantMap info) : m_info(std::move(info)) {}

std::optional<QString> AppConfig::infoString(const QString& key) const
{
    const QVariant value = m_info.value(key);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    const QString text = value.toString();
    // A value that is not a string, is empty, or still starts with "$(" counts as absent.
    if (text.isEmpty() || text.startsWith(QLatin1String("$(")))
        return std::nullopt;
    return text;
}

QString AppConfig::iCloudContainerIdentifier() const
{
    return infoString(QStringLiteral("VellomarICloudContainer"))
        .value_or(QStringLiteral("iCloud.") + QString::fromUtf8(build::appId));
}

// With "1.2" and build "7" this gives "1.2 (7)". Without a short version it gives "? (7)". Without
// a build it gives just "1.2".
QString AppConfig::version() const
{
    QString text = infoString(QStringLiteral("CFBundleShortVersionString")).value_or(QStringLiteral("?"));
    if (const auto build = infoString(QStringLiteral("CFBundleVersion")))
        text += QStringLiteral(" (") + *build + QLatin1Char(')');
    return text;
}

} // namespace vellomar
