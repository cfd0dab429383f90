#pragma once

#include "notch/EyeStyle.h"

#include <QAbstractButton>

#include <functional>

namespace vellomar {

class EyePairPreview;
class PanelLabel;

// One tile of the panel's eye-type grid: a still pair of open eyes in its style on a notch
// plate with the style's title below, highlighted while it is the stored choice. A click runs
// `select`; the panel decides what is selected.
class EyeTypeTile : public QAbstractButton {
    Q_OBJECT
public:
    EyeTypeTile(EyeStyle style, bool isSelected, std::function<void()> select, QWidget* parent = nullptr);

    EyeStyle style() const { return m_style; }
    bool isSelected() const { return isChecked(); }
    void setSelected(bool selected) { setChecked(selected); }

    // "<title> eyes"
    static QString accessibleLabel(EyeStyle style);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    // The stored setting, not the click, moves the highlight.
    void nextCheckState() override {}

private:
    EyeStyle m_style;
    EyePairPreview* m_preview;
    PanelLabel* m_title;
};

} // namespace vellomar
