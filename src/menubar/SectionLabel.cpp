/*
 * Draws a section heading as one line of caption text. The constructor upper-cases the text once
 * and sets the caption font, sizeHint measures that stored text, and paintEvent draws it
 * left-aligned and centred vertically in the secondary colour.
 */
#include "menubar/SectionLabel.h"

#include "menubar/PanelStyle.h"

#include <QPainter>

namespace vellomar {

SectionLabel::SectionLabel(const QString& text, QWidget* parent)
    : QWidget(parent), m_shown(PanelStyle::caption(text))
{
    setFont(PanelStyle::captionFont());
    // The fixed vertical policy keeps the heading at one line's height in a layout.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize SectionLabel::sizeHint() const
{
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(m_shown), metrics.height()};
}

void SectionLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(PanelStyle::color(VellomarColors::shared().textSecondary, *this));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, m_shown);
}

} // namespace vellomar
