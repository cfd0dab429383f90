/*
 * Paints a rounded, filled button with a centred title in one of three colour styles, resolving
 * palette colours against the widget through PanelStyle on every paint. The constructor fixes the
 * font, the size policy and the cursor; setStyle only records the new style and schedules a
 * repaint, and the size hints come from the font metrics of the current text.
 */
#include "menubar/VellomarButton.h"

#include "menubar/PanelStyle.h"

#include <QPainter>

namespace vellomar {

namespace {
constexpr double verticalPadding = 8;
constexpr double cornerRadius = 10;
constexpr double titleSize = 15;
} // namespace

VellomarButton::VellomarButton(const QString& title, Style style, QWidget* parent)
    : QAbstractButton(parent), m_style(style)
{
    setText(title);
    setFont(PanelStyle::font(titleSize, QFont::DemiBold));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

void VellomarButton::setStyle(Style style)
{
    // Repaints only when the style actually changes.
    if (m_style == style)
        return;
    m_style = style;
    update();
}

QSize VellomarButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    // Width is the text advance plus one corner radius on each side, so the rounded ends clear the
    // text; height is the line height plus 8 above and below, so a 20-pixel line gives 36.
    return {metrics.horizontalAdvance(text()) + 2 * int(cornerRadius),
            metrics.height() + 2 * int(verticalPadding)};
}

QSize VellomarButton::minimumSizeHint() const
{
    // Using the preferred size as the minimum keeps layouts from squeezing the button below its
    // title; the Expanding policy still lets it grow wider.
    return sizeHint();
}

bool VellomarButton::hitButton(const QPoint& pos) const
{
    return rect().contains(pos);
}

void VellomarButton::paintEvent(QPaintEvent*)
{
    const auto& colors = VellomarColors::shared();
    // These defaults are the primary style, and the switch overrides them for the other two; only
    // secondary gets an outline.
    const PaletteColor* textColor = &colors.textOnAccent;
    const PaletteColor* fill = &colors.watch;
    const PaletteColor* outline = nullptr;
    switch (m_style) {
    case Style::primary:
        break;
    case Style::secondary:
        textColor = &colors.textPrimary;
        fill = &colors.bgSurface;
        outline = &colors.borderStrong;
        break;
    case Style::danger:
        textColor = &colors.textInverse;
        fill = &colors.alert;
        break;
    }

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A button without an action (waiting for the prompt) reads as inert.
    painter.setOpacity(isEnabled() ? 1.0 : 0.5);
    const QPainterPath shape = PanelStyle::roundedRect(rect(), cornerRadius);
    painter.fillPath(shape, PanelStyle::color(*fill, *this));
    if (outline)
        painter.strokePath(shape, QPen(PanelStyle::color(*outline, *this), 1));
    painter.setPen(PanelStyle::color(*textColor, *this));
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

} // namespace vellomar
