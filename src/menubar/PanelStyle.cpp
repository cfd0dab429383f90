/*
 * Static helpers that panel widgets share. scheme decides light or dark for a widget, color
 * resolves a palette colour with that scheme, the font helpers build system fonts at a pixel size
 * with optional tracking, and roundedRect builds outline paths.
 */
#include "menubar/PanelStyle.h"

#include <QFontDatabase>
#include <QLocale>
#include <QWidget>

namespace vellomar {

ColorScheme PanelStyle::scheme(const QWidget& widget)
{
    // Walks up from the widget through its parents; the nearest "colorScheme" of "light" or "dark"
    // wins, and any other value is passed over.
    for (const QWidget* w = &widget; w; w = w->parentWidget()) {
        const QString forced = w->property("colorScheme").toString();
        if (forced == QLatin1String("dark"))
            return ColorScheme::dark;
        if (forced == QLatin1String("light"))
            return ColorScheme::light;
    }
    // With nothing forced, a window background with lightness below 128, on Qt's 0–255 scale,
    // counts as dark.
    return widget.palette().color(QPalette::Window).lightness() < 128 ? ColorScheme::dark
                                                                      : ColorScheme::light;
}

QColor PanelStyle::color(const PaletteColor& color, const QWidget& widget)
{
    return color.resolve(scheme(widget));
}

QFont PanelStyle::font(double pixelSize, QFont::Weight weight)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // int() truncates a fractional size: 10.7 becomes 10 px.
    font.setPixelSize(int(pixelSize));
    font.setWeight(weight);
    return font;
}

QFont PanelStyle::monospacedFont(double pixelSize, QFont::Weight weight)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(int(pixelSize));
    font.setWeight(weight);
    return font;
}

QFont PanelStyle::tracked(QFont font, double tracking)
{
    font.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
    return font;
}

QString PanelStyle::caption(const QString& localizedText)
{
    return QLocale().toUpper(localizedText);
}

QFont PanelStyle::captionFont()
{
    return tracked(font(11, QFont::DemiBold), 0.6);
}

QPainterPath PanelStyle::roundedRect(const QRectF& rect, double radius)
{
    QPainterPath path;
    path.addRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    return path;
}

} // namespace vellomar
