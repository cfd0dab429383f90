#pragma once

#include "menubar/VellomarColors.h"

#include <QFont>
#include <QPainterPath>

class QWidget;

namespace vellomar {

// What the panel's widgets share to draw in the palette: the appearance a widget is shown in,
// the system font at a size, and the rounded shapes.
struct PanelStyle {
    // Dark when the widget's window background is dark (the desktop's colour scheme reaches
    // Qt through the platform theme's palette); a widget or its ancestor may force one with
    // the dynamic property "colorScheme" ("light" or "dark").
    static ColorScheme scheme(const QWidget& widget);
    static QColor color(const PaletteColor& color, const QWidget& widget);

    // The system font at `pixelSize` logical pixels.
    static QFont font(double pixelSize, QFont::Weight weight = QFont::Normal);
    // The system fixed-pitch font.
    static QFont monospacedFont(double pixelSize, QFont::Weight weight = QFont::Normal);
    // Letter tracking in logical pixels.
    static QFont tracked(QFont font, double tracking);

    // The small upper-case captions (section labels, link labels): the localized text
    // upper-cased in the current locale, 11 px semibold, tracked 0.6.
    static QString caption(const QString& localizedText);
    static QFont captionFont();

    // A rounded rectangle with smooth corners, inset by half a line so a 1-px outline stays
    // inside `rect`.
    static QPainterPath roundedRect(const QRectF& rect, double radius);
};

} // namespace vellomar
