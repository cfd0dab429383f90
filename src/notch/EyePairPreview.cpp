/*
 * Paints a notch-coloured plate with square top corners and rounded bottom corners, then draws the
 * still pair of eyes over it through EyeRenderer for the stored style and state. The translucent
 * background leaves the area outside the plate unpainted.
 */
#include "notch/EyePairPreview.h"

#include "menubar/VellomarColors.h"
#include "notch/EyeRenderer.h"
#include "notch/HiddenFromAccessibility.h"

#include <QPainter>
#include <QPainterPath>

namespace vellomar {

namespace {
constexpr double plateCornerRadius = 10;
} // namespace

EyePairPreview::EyePairPreview(EyeStyle style, ArmingState state, QWidget* parent)
    : QWidget(parent), m_style(style), m_state(std::move(state))
{
    setAttribute(Qt::WA_TranslucentBackground);
    hideFromAccessibility(*this);
}

QPainterPath EyePairPreview::platePath(QRectF rect)
{
    // The radius is capped at half the width so the two bottom arcs don't overlap, and at the
    // height so an arc fits; a 12-by-6 rect gives radius 6.
    const double radius = std::min({plateCornerRadius, rect.width() / 2, rect.height()});
    QPainterPath path;
    path.moveTo(rect.topLeft());
    path.lineTo(rect.topRight());
    path.lineTo(rect.right(), rect.bottom() - radius);
    // The outline runs down the right edge, arcs through the bottom-right corner, runs along the
    // bottom, arcs up the bottom-left corner, and closeSubpath returns to the top left.
    path.arcTo(QRectF(rect.right() - 2 * radius, rect.bottom() - 2 * radius, 2 * radius, 2 * radius), 0, -90);
    path.lineTo(rect.left() + radius, rect.bottom());
    path.arcTo(QRectF(rect.left(), rect.bottom() - 2 * radius, 2 * radius, 2 * radius), 270, -90);
    path.closeSubpath();
    return path;
}

void EyePairPreview::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The notch colour is fixed, so resolving it with the light scheme gives the same black in
    // either appearance.
    painter.fillPath(platePath(rect()), VellomarColors::shared().notch.resolve(ColorScheme::light));
    EyeRenderer::drawPair(m_style, m_state, painter, size());
}

} // namespace vellomar
