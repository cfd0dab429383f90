#include "menubar/PanelLabel.h"

#include "menubar/PanelStyle.h"

namespace vellomar {

PanelLabel::PanelLabel(const QString& text, const QFont& font, PaletteColor color, QWidget* parent)
    : QLabel(text, parent), m_color(std::move(color))
{
    setFont(font);
    applyColor();
}

void PanelLabel::setColor(PaletteColor color)
{
    m_color = std::move(color);
    applyColor();
}

void PanelLabel::paintEvent(QPaintEvent* event)
{
    // Resolved at each paint: the appearance may have changed since the last one.
    applyColor();
    QLabel::paintEvent(event);
}

void PanelLabel::applyColor()
{
    const QColor resolved = PanelStyle::color(m_color, *this);
    // Setting the palette sends a palette change: only set what differs.
    if (palette().color(QPalette::WindowText) == resolved)
        return;
    QPalette tinted = palette();
    tinted.setColor(QPalette::WindowText, resolved);
    tinted.setColor(QPalette::Text, resolved);
    setPalette(tinted);
}

} // namespace vellomar
