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
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()), metrics.height()};
}

void TextButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setOpacity(isEnabled() ? 1.0 : 0.4);
    painter.setFont(font());
    painter.setPen(PanelStyle::color(m_color, *this));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, text());
}

} // namespace vellomar
