#pragma once

#include <QAbstractButton>

namespace vellomar {

// The panel's main button: a centred title on a rounded fill, as wide as it is given; the
// whole rectangle is the hit area. Clicking emits clicked().
class VellomarButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Style { primary, secondary, danger };

    VellomarButton(const QString& title, Style style, QWidget* parent = nullptr);

    Style style() const { return m_style; }
    void setStyle(Style style);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    Style m_style;
};

} // namespace vellomar
