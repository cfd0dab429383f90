#pragma once

#include "menubar/VellomarColors.h"

#include <QAbstractButton>

namespace vellomar {

// A text without chrome that acts as a button, in a palette colour; the whole text rectangle
// is the hit area, and a disabled one is drawn at 40%.
class TextButton : public QAbstractButton {
    Q_OBJECT
public:
    TextButton(const QString& text, const QFont& font, PaletteColor color, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    PaletteColor m_color;
};

} // namespace vellomar
