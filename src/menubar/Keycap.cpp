/*
 * Draws one key of a shortcut as a rounded, bordered box around its label in a medium monospaced
 * font. Its size is the label's text plus fixed padding, and with a fixed size policy the layout
 * never stretches it.
 */
#include "menubar/Keycap.h"

#include "menubar/PanelStyle.h"

#include <QPainter>

namespace vellomar {

namespace {
constexpr int horizontalPadding = 6;
constexpr int verticalPadding = 2;
constexpr double cornerRadius = 5;
} // namespace

Keycap::Keycap(const QString& label, QWidget* parent) : QWidget(parent), m_label(label)
{
    setFont(PanelStyle::monospacedFont(12, QFont::Medium));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize Keycap::sizeHint() const
{
    const QFontMetrics metrics(font());
    // For example, a label 20 pixels wide and a font 15 high give 20+12 by 15+4, that is 32×19.
    return {metrics.horizontalAdvance(m_label) + 2 * horizontalPadding,
            metrics.height() + 2 * verticalPadding};
}

void Keycap::paintEvent(QPaintEvent*)
{
    const auto& colors = VellomarColors::shared();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = PanelStyle::roundedRect(rect(), cornerRadius);
    // The colours are looked up at each paint rather than kept, so a change of scheme shows at the
    // next repaint.
    painter.fillPath(shape, PanelStyle::color(colors.bgRaised, *this));
    painter.strokePath(shape, QPen(PanelStyle::color(colors.borderStrong, *this), 1));
    painter.setFont(font());
    painter.setPen(PanelStyle::color(colors.textPrimary, *this));
    painter.drawText(rect(), Qt::AlignCenter, m_label);
}

} // namespace vellomar
