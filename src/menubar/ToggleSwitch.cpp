/*
 * Draws a checkable switch as a pill-shaped track with a white round knob, which sits at the left
 * when off and at the right when on. Checked fills the track with watch and drops the outline;
 * unchecked fills it with border under a 1-px borderStrong outline.
 */
#include "menubar/ToggleSwitch.h"

#include "menubar/PanelStyle.h"

#include <QPainter>

namespace vellomar {

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

void ToggleSwitch::paintEvent(QPaintEvent*)
{
    const auto& colors = VellomarColors::shared();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A disabled switch is drawn at half opacity, knob included.
    painter.setOpacity(isEnabled() ? 1.0 : 0.5);
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // A radius of half the track's height makes both ends semicircles.
    const double radius = track.height() / 2;
    painter.setPen(isChecked() ? Qt::NoPen : QPen(PanelStyle::color(colors.borderStrong, *this), 1));
    painter.setBrush(PanelStyle::color(isChecked() ? colors.watch : colors.border, *this));
    painter.drawRoundedRect(track, radius, radius);

    // The knob is inset 2 px inside the track. A 36x20 widget gives a track 35x19 at 0.5, so the
    // knob is 15 across and sits at x = 2.5 when off and x = 35.5 - 2 - 15 = 18.5 when on.
    const double knob = track.height() - 4;
    const double x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}

} // namespace vellomar
