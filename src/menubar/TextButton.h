#pragma once

#include "menubar/VellomarColors.h"

#include <QAbstractButton>

namespace vellomar {

// A text without chrome that acts as a button, in a palette colour; the whole rectangle is the
// hit area. The text sits inside the contents margins; a disabled button is drawn at 40% unless
// it says otherwise.
class TextButton : public QAbstractButton {
    Q_OBJECT
public:
    TextButton(const QString& text, const QFont& font, PaletteColor color, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
    // What lies under the text; drawn at the same opacity as the text.
    virtual void paintBackground(QPainter&) {}
    void setDisabledOpacity(double opacity) { m_disabledOpacity = opacity; }

private:
    PaletteColor m_color;
    double m_disabledOpacity = 0.4;
};

} // namespace vellomar
