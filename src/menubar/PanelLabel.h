#pragma once

#include "menubar/VellomarColors.h"

#include <QLabel>

namespace vellomar {

// A text of the panel in a palette colour, resolved for the appearance it is drawn in.
class PanelLabel : public QLabel {
    Q_OBJECT
public:
    PanelLabel(const QString& text, const QFont& font, PaletteColor color, QWidget* parent = nullptr);

    void setColor(PaletteColor color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyColor();

    PaletteColor m_color;
};

} // namespace vellomar
