#pragma once

#include <QRegularExpression>
#include <QString>

namespace vellomar::test {

// The first word in a text shown to the owner that names something this desktop does not have
// (a product or place of another system, or a trackpad where Linux has a touchpad); empty when
// there is none.
inline QString foreignWord(const QString& shownText)
{
    static const QRegularExpression foreign(
        QStringLiteral(R"(\b(Touch ID|iCloud|iPhone|System Settings|Finder|Mac|macOS|[Tt]rackpads?)\b)"));
    return foreign.match(shownText).captured();
}

} // namespace vellomar::test
