/*
 * Paints a chromeless text button. sizeHint fits the text plus the contents margins, and
 * paintEvent sets the opacity before anything is drawn, so a subclass's paintBackground fades
 * together with the text when disabled.
 */
#include "menubar/TextButton.h"

#include "menubar/PanelStyle.h"

#include <QPainter>

namespace vellomar {

TextButton::TextButton(const QString& text, const QFont& font, PaletteColor color, QWidget* parent)
    : QAbstractButton(parent), m_color(std::move(color))
{
    setText(text);
    setFont(font);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

QSize TextButton::sizeHint() const
{
    // For example, 50-px text with 14-px lines and margins of 6 on every side gives 62x26.
    const QFontMetrics metrics(font());
    const QMargins margins = contentsMargins();
    return {metrics.horizontalAdvance(text()) + margins.left() + margins.right(),
            metrics.height() + margins.top() + margins.bottom()};
}

void TextButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setOpacity(isEnabled() ? 1.0 : m_disabledOpacity);
    paintBackground(painter);
    painter.setFont(font());
    painter.setPen(PanelStyle::color(m_color, *this));
    // The text is drawn inside the contents rectangle, so the margins are padding around it.
    painter.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter, text());
}

} // namespace vellomar
