#pragma once

#include <QAbstractButton>

namespace vellomar {

// A switch-style toggle tinted with the accent colour when on. Checkable: toggled(bool)
// reports the owner's change.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget* parent = nullptr);

    QSize sizeHint() const override { return {32, 18}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

} // namespace vellomar
