/*
 * Draws the four eye styles as QPainter paths. drawEye saves the painter, turns on antialiasing
 * and dispatches to one style function. Three of the styles draw a fading lid line while the eye
 * is under a quarter open, then, past the body threshold, draw a body squashed vertically by
 * openness with details on top. Lid and glint colours are resolved once from the palette's light
 * scheme, and the iris colour comes from the mood. drawPair computes one mood and one radius and
 * places the two eyes at 30% and 70% of the width.
 */
#include "notch/EyeRenderer.h"

#include "menubar/VellomarColors.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPainterPath>
#include <QThread>

#include <algorithm>

namespace vellomar {

namespace {

// An eye starts to show once open by more than this; the lid line is gone at a quarter open.
constexpr double bodyThreshold = 0.04;

struct EyeColors {
    QColor lid;
    QColor glint;
};

// Cached on first use, so later draws skip the palette lookups.
const EyeColors& eyeColors()
{
    static const EyeColors colors{VellomarColors::shared().eyeLid.resolve(ColorScheme::light),
                                  VellomarColors::shared().eyeGlint.resolve(ColorScheme::light)};
    return colors;
}

QColor withOpacity(QColor color, double opacity)
{
    // Scales the colour's existing alpha rather than replacing it, with the factor clamped to
    // 0...1.
    color.setAlphaF(float(std::clamp(opacity, 0.0, 1.0) * color.alphaF()));
    return color;
}

QPen strokePen(const QColor& color, double width, Qt::PenCapStyle cap)
{
    QPen pen(color, width, Qt::SolidLine, cap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    return pen;
}

void fill(QPainter& painter, QPainterPath path, const QColor& color)
{
    path.setFillRule(Qt::WindingFill);
    painter.fillPath(path, color);
}

QPainterPath ellipse(QPointF centre, double width, double height)
{
    QPainterPath path;
    path.addEllipse(centre, width / 2, height / 2);
    return path;
}

QPainterPath circle(QPointF centre, double radius)
{
    return ellipse(centre, 2 * radius, 2 * radius);
}

// The fading line of a closed lid: drawn while the eye is under a quarter open.
void drawLid(QPainter& painter, const QPainterPath& line, double openness, double opacityScale, double width)
{
    const double fade = 1 - 4 * openness;
    // Fade runs from 1 when closed to 0 at a quarter open, so openness 0.1 draws the lid at 60% of
    // its opacity scale. The second test also returns early for a NaN openness.
    if (4 * openness > 1 || !(fade > 0))
        return;
    painter.strokePath(line,
                       strokePen(withOpacity(eyeColors().lid, opacityScale * fade), width, Qt::RoundCap));
}

QPainterPath lidCurve(QPointF c, double halfWidth, double sag)
{
    QPainterPath path(QPointF(c.x() - halfWidth, c.y()));
    path.quadTo(QPointF(c.x(), c.y() + sag), QPointF(c.x() + halfWidth, c.y()));
    return path;
}

void drawClassic(QPainter& painter, const EyeMood& mood, QPointF c, double r, double o, QPointF gaze)
{
    drawLid(painter, lidCurve(c, 0.5 * r, 0.35 * r), o, 0.9, std::max(0.12 * r, 1.2));
    // Between 0.04 and 0.25 open, the lid line and the body are both drawn; below the threshold,
    // only the lid shows.
    if (!(o > bodyThreshold))
        return;
    // Body height follows openness, capped at 1 so any overshoot draws as fully open.
    const QPainterPath body = ellipse(c, r, std::min(o, 1.0) * r);
    fill(painter, body, mood.iris);
    painter.save();
    // Clipping to the body keeps the pupil and glint inside the eye as it narrows; restore drops
    // the clip afterwards.
    painter.setClipPath(body, Qt::IntersectClip);
    const double d = 0.5 * r * mood.pupilScale;
    // Gaze shifts the pupil further sideways than vertically: 0.18 r against 0.11 r.
    const QPointF pupil(c.x() + 0.18 * r * gaze.x(), c.y() + 0.11 * r * gaze.y());
    fill(painter, circle(pupil, d), Qt::black);
    fill(painter, circle(pupil - QPointF(0.35 * d, 0.4 * d), 0.35 * d), eyeColors().glint);
    painter.restore();
}

void drawAlmond(QPainter& painter, const EyeMood& mood, QPointF c, double r, double o, QPointF gaze)
{
    const double e = 1.15 * r;
    drawLid(painter, lidCurve(c, 0.5 * e, 0.15 * r), o, 0.9, std::max(0.12 * r, 1.2));
    if (!(o > bodyThreshold))
        return;
    const double hh = 0.5 * r * std::min(o, 1.0) * (mood.isAlert ? 1.15 : 1.0);
    QPainterPath body(QPointF(c.x() - 0.5 * e, c.y()));
    // The control points sit at twice the half-height because a quadratic curve reaches only half
    // its control offset, so each curve peaks at hh.
    body.quadTo(QPointF(c.x(), c.y() - 2 * hh), QPointF(c.x() + 0.5 * e, c.y()));
    body.quadTo(QPointF(c.x(), c.y() + 2 * hh), QPointF(c.x() - 0.5 * e, c.y()));
    body.closeSubpath();
    fill(painter, body, mood.iris);
    painter.save();
    painter.setClipPath(body, Qt::IntersectClip);
    const QPointF pupil(c.x() + 0.22 * r * gaze.x(), c.y() + 0.08 * r * gaze.y());
    // An alert eye gets a small round pupil; otherwise the pupil is a tall slit, taller than the
    // body and trimmed by the clip.
    fill(painter, mood.isAlert ? circle(pupil, 0.11 * r) : ellipse(pupil, 0.17 * r, 0.82 * r), Qt::black);
    fill(painter, circle(pupil - QPointF(0.13 * r, 0.12 * r), 0.06 * r), eyeColors().glint);
    painter.restore();
}

void drawButton(QPainter& painter, const EyeMood& mood, QPointF c, double r, double o, QPointF gaze)
{
    QPainterPath line(QPointF(c.x() - 0.22 * r, c.y()));
    line.lineTo(QPointF(c.x() + 0.22 * r, c.y()));
    drawLid(painter, line, o, 1.0, std::max(0.13 * r, 1.2));
    if (!(o > bodyThreshold))
        return;
    // Button has no clip: the whole body moves with the gaze, and it grows by 35% when alert.
    const double a = 0.24 * r * (mood.isAlert ? 1.35 : 1.0);
    const QPointF body(c.x() + 0.16 * r * gaze.x(), c.y() + 0.1 * r * gaze.y());
    fill(painter, ellipse(body, 2 * a, std::min(o, 1.0) * 2 * a), mood.iris);
    // The glint appears only past half open.
    if (o > 0.5)
        fill(painter, circle(body - QPointF(0.35 * a, 0.35 * a), 0.25 * a), eyeColors().glint);
}

void drawLantern(QPainter& painter, const EyeMood& mood, QPointF c, double r, double o, QPointF gaze)
{
    // Lantern has no lid line. Its halo and fill fade with openness, and the ring keeps at least
    // 35% opacity even when closed.
    const double g = std::clamp(o, 0.0, 1.0);
    const double a = 0.38 * r * (mood.isAlert ? 1.15 : 1.0);
    fill(painter, circle(c, 1.55 * a), withOpacity(mood.iris, 0.16 * g));
    const QPainterPath body = circle(c, a);
    fill(painter, body, withOpacity(mood.iris, 0.22 * g));
    const double ringWidth = mood.isAlert ? std::max(0.12 * r, 1.0) : std::max(0.10 * r, 1.0);
    painter.strokePath(body, strokePen(withOpacity(mood.iris, 0.65 * g + 0.35), ringWidth, Qt::FlatCap));
    if (g > bodyThreshold)
        fill(painter, circle(QPointF(c.x() + 0.12 * r * gaze.x(), c.y() + 0.1 * r * gaze.y()), 0.08 * r),
             withOpacity(eyeColors().glint, g));
}

} // namespace

void EyeRenderer::drawEye(EyeStyle style, QPainter& painter, const EyeMood& mood, QPointF centre, double r,
                          double openness, QPointF gaze)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    switch (style) {
    case EyeStyle::classic:
        drawClassic(painter, mood, centre, r, openness, gaze);
        break;
    case EyeStyle::almond:
        drawAlmond(painter, mood, centre, r, openness, gaze);
        break;
    case EyeStyle::button:
        drawButton(painter, mood, centre, r, openness, gaze);
        break;
    case EyeStyle::lantern:
        drawLantern(painter, mood, centre, r, openness, gaze);
        break;
    }
    painter.restore();
}

void EyeRenderer::drawPair(EyeStyle style, const ArmingState& state, QPainter& painter, QSizeF size)
{
    // Checked only once an application object exists.
    Q_ASSERT(!QCoreApplication::instance() ||
             QThread::currentThread() == QCoreApplication::instance()->thread());
    const EyeMood mood = EyeMood::forState(state);
    const double w = size.width();
    const double h = size.height();
    // The radius fits two eyes across the width and one eye in the height: 100 by 30 gives min(20,
    // 15) = 15, which the mood then scales, by 1.18 for incident.
    const double r = std::min(0.2 * w, 0.5 * h) * mood.sizeScale;
    drawEye(style, painter, mood, QPointF(0.3 * w, 0.5 * h), r, mood.openness, QPointF());
    drawEye(style, painter, mood, QPointF(0.7 * w, 0.5 * h), r, mood.openness, QPointF());
}

} // namespace vellomar
