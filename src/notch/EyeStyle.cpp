/*
 * Maps the eye styles to and from their stored raw strings and localized titles, and reads the
 * stored choice from user defaults. Lookup by raw string walks allEyeStyles and compares each
 * entry's rawValue, so a style missing from the list can never be parsed.
 */
#include "notch/EyeStyle.h"

#include <QCoreApplication>

namespace vellomar {

const QList<EyeStyle>& allEyeStyles()
{
    // eyeStyleFromRawValue searches this list in this order.
    static const QList<EyeStyle> styles{EyeStyle::classic, EyeStyle::almond, EyeStyle::button,
                                        EyeStyle::lantern};
    return styles;
}

QString rawValue(EyeStyle style)
{
    switch (style) {
    case EyeStyle::classic:
        return QStringLiteral("classic");
    case EyeStyle::almond:
        return QStringLiteral("almond");
    case EyeStyle::button:
        return QStringLiteral("button");
    case EyeStyle::lantern:
        return QStringLiteral("lantern");
    }
    // Reached only for a value outside the four enumerators.
    return {};
}

std::optional<EyeStyle> eyeStyleFromRawValue(const QString& raw)
{
    // Uses an exact, case-sensitive comparison, so any other spelling yields nullopt.
    for (EyeStyle style : allEyeStyles()) {
        if (rawValue(style) == raw)
            return style;
    }
    return std::nullopt;
}

QString title(EyeStyle style)
{
    switch (style) {
    case EyeStyle::classic:
        return QCoreApplication::translate("EyeStyle", "Classic");
    case EyeStyle::almond:
        return QCoreApplication::translate("EyeStyle", "Almond");
    case EyeStyle::button:
        return QCoreApplication::translate("EyeStyle", "Button");
    case EyeStyle::lantern:
        return QCoreApplication::translate("EyeStyle", "Lantern");
    }
    return {};
}

EyeStyle storedEyeStyle(const platform::UserDefaults& defaults)
{
    const std::optional<QString> raw = defaults.stringValue(QString::fromLatin1(eyeStyleKey));
    // Falls back to classic both when the key is absent and when the stored string names no style.
    return raw ? eyeStyleFromRawValue(*raw).value_or(EyeStyle::classic) : EyeStyle::classic;
}

} // namespace vellomar
