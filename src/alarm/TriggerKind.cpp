/*
 * Maps each trigger kind to and from its stored raw string, and turns a raw string into display
 * text.
 */
#include "alarm/TriggerKind.h"

#include <QCoreApplication>
#include <QStringList>

namespace vellomar {

QString rawValue(TriggerKind kind)
{
    switch (kind) {
    case TriggerKind::wake:
        return QStringLiteral("wake");
    case TriggerKind::input:
        return QStringLiteral("input");
    case TriggerKind::power:
        return QStringLiteral("power");
    }
    // Reached only for a value outside the three enumerators; it yields an empty string.
    return {};
}

std::optional<TriggerKind> triggerKindFromRawValue(const QString& raw)
{
    for (TriggerKind kind : {TriggerKind::wake, TriggerKind::input, TriggerKind::power}) {
        // Matching is exact and case-sensitive: "Wake" finds no kind.
        if (rawValue(kind) == raw)
            return kind;
    }
    return std::nullopt;
}

QString triggerKindTitle(const QString& raw)
{
    if (raw == QLatin1String("wake"))
        return QCoreApplication::translate("TriggerKind", "Wake / lid opened");
    if (raw == QLatin1String("input"))
        return QCoreApplication::translate("TriggerKind", "Keyboard or touchpad");
    if (raw == QLatin1String("power"))
        return QCoreApplication::translate("TriggerKind", "Power unplugged");

    // Capitalize each word: first letter upper case, the rest lower case.
    QString result = raw.toLower();
    bool wordStart = true;
    for (QChar& c : result) {
        if (c.isSpace()) {
            wordStart = true;
        } else if (wordStart) {
            c = c.toUpper();
            wordStart = false;
        }
    }
    // For example, "LID  CLOSED" becomes "Lid  Closed", while "lid-closed" becomes "Lid-closed"
    // because only whitespace starts a word; an empty raw stays empty.
    return result;
}

} // namespace vellomar
