#pragma once

#include "alarm/ArmingState.h"
#include "notch/EyeStyle.h"

#include <QWidget>

namespace vellomar {

// A still pair of eyes in one style and state on a notch-coloured plate; sized by its container.
class EyePairPreview : public QWidget {
    Q_OBJECT
public:
    EyePairPreview(EyeStyle style, ArmingState state, QWidget* parent = nullptr);

    EyeStyle style() const { return m_style; }
    const ArmingState& state() const { return m_state; }

    // The plate: square top corners, rounded bottom ones.
    static QPainterPath platePath(QRectF rect);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    EyeStyle m_style;
    ArmingState m_state;
};

} // namespace vellomar
