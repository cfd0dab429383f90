/*
 * Paints the full-screen lock view: a radial background, a title block laid out downward from the
 * top (the alert mark with its shadow, a headline and a subline) and a bottom block laid out
 * upward (the logo, a camera banner capsule, and the code-entry hint with its dots). It follows
 * the emergency code's entering state and entered count through two signals. When entering flips,
 * the entry block fades in or out over 200 ms by animating m_entryOpacity, and every change
 * repaints. The dot rectangles of the last paint are kept in m_dotRects.
 */
#include "alarm/ui/LockScreenView.h"

#include "alarm/EmergencyCode.h"
#include "menubar/VellomarColors.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QSvgRenderer>

namespace vellomar {

namespace {

// Text colours on the dark background: cream for the headline and the dots, mist for the subline,
// sage for the entry hint.
const QColor cream(254, 249, 234);
const QColor mist(201, 214, 212);
const QColor sage(127, 152, 149);

// Layout spacing in pixels; the top block grows downward from topPadding and the bottom block
// upward from bottomPadding.
constexpr double sidePadding = 40;
constexpr double topPadding = 56;
constexpr double bottomPadding = 48;
constexpr double titleSpacing = 14;
constexpr double bottomSpacing = 18;
constexpr double entrySpacing = 10;
constexpr double dotSize = 12;
constexpr double dotSpacing = 10;

// The default application font at the given pixel size, which is truncated to an integer, and
// weight.
QFont systemFont(double pixelSize, QFont::Weight weight)
{
    QFont font;
    font.setPixelSize(int(pixelSize));
    font.setWeight(weight);
    return font;
}

// Draws `text` centred in lines within `width` from `top`; answers the height used.
double drawCentredText(QPainter& painter, const QString& text, const QFont& font, const QColor& color,
                       double left, double top, double width)
{
    painter.setFont(font);
    painter.setPen(color);
    // The text is measured in a rect 10000 tall so the height never cuts the wrapped lines, then
    // drawn into a rect exactly that tall; the returned height lets the caller advance y.
    const QRectF bounds =
        painter.boundingRect(QRectF(left, top, width, 10000), Qt::AlignHCenter | Qt::TextWordWrap, text);
    painter.drawText(QRectF(left, top, width, bounds.height()), Qt::AlignHCenter | Qt::TextWordWrap, text);
    return bounds.height();
}

// The same measurement without drawing, so a block can be placed by its bottom edge before it is
// drawn.
double textHeight(QPainter& painter, const QString& text, const QFont& font, double width)
{
    painter.setFont(font);
    return painter.boundingRect(QRectF(0, 0, width, 10000), Qt::AlignHCenter | Qt::TextWordWrap, text)
        .height();
}

// Scales an SVG to the one dimension given and keeps its aspect ratio: a natural size of 200x100
// at width 120 gives 120x60. An image with no natural size gets the given values, with 0 for the
// missing one.
QSizeF imageSize(QSvgRenderer& image, std::optional<double> width, std::optional<double> height)
{
    const QSizeF natural = image.defaultSize();
    if (natural.isEmpty())
        return {width.value_or(0), height.value_or(0)};
    if (width)
        return {*width, *width * natural.height() / natural.width()};
    return {*height * natural.width() / natural.height(), *height};
}

} // namespace

// The opacity starts at 1 when entry is already under way, so a view built mid-entry shows the
// dots without a fade.
LockScreenView::LockScreenView(EmergencyCode& emergencyCode, QWidget* parent)
    : QWidget(parent), m_mark(QStringLiteral(":/vellomar/images/MarkAlert.svg")),
      m_logo(QStringLiteral(":/vellomar/images/Logo.svg")), m_emergencyCode(&emergencyCode),
      m_isEntering(emergencyCode.isEntering()), m_enteredCount(emergencyCode.enteredCount()),
      m_entryOpacity(m_isEntering ? 1.0 : 0.0)
{
    setAccessibleName(QCoreApplication::translate("LockScreenView", "Vellomar"));
    m_entryFade.setDuration(200);
    m_entryFade.setEasingCurve(QEasingCurve::OutCubic);
    // Each animation step stores the opacity and repaints, so paintEvent draws the entry block at
    // that opacity.
    connect(&m_entryFade, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_entryOpacity = value.toDouble();
        update();
    });
    // Both signals go to one slot, which rereads both values.
    connect(&emergencyCode, &EmergencyCode::isEnteringChanged, this, &LockScreenView::entryChanged);
    connect(&emergencyCode, &EmergencyCode::enteredCountChanged, this, &LockScreenView::entryChanged);
}

void LockScreenView::entryChanged()
{
    if (!m_emergencyCode)
        return;
    m_enteredCount = m_emergencyCode->enteredCount();
    const bool entering = m_emergencyCode->isEntering();
    // The fade restarts only when entering flips; a new count on its own just repaints.
    if (entering != m_isEntering) {
        m_isEntering = entering;
        m_entryFade.stop();
        // Starting from the current opacity lets a fade that reverses partway continue from where
        // it is instead of jumping.
        m_entryFade.setStartValue(m_entryOpacity);
        m_entryFade.setEndValue(entering ? 1.0 : 0.0);
        m_entryFade.start();
    }
    update();
}

void LockScreenView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                           QPainter::SmoothPixmapTransform);
    const QRectF bounds = rect();
    const auto& colors = VellomarColors::shared();
    const QColor alert = colors.alert.resolve(ColorScheme::dark);

    // The radius is fixed at 900, so on larger screens the edge colour fills the corners.
    QRadialGradient background(bounds.center(), 900);
    background.setColorAt(0.0, QColor(76, 41, 43));
    background.setColorAt(0.5, QColor(17, 47, 44));
    background.setColorAt(1.0, QColor(10, 29, 27));
    painter.fillRect(bounds, background);

    const double left = sidePadding;
    // Clamped so a screen narrower than both side paddings gives a width of zero, not a negative
    // one.
    const double width = std::max(0.0, bounds.width() - 2 * sidePadding);
    const double centreX = bounds.center().x();

    // Title block, from the top.
    double y = topPadding;
    QSvgRenderer& mark = m_mark;
    const QSizeF markSize = imageSize(mark, 120.0, std::nullopt);
    const QRectF markRect(centreX - markSize.width() / 2, y, markSize.width(), markSize.height());
    {
        // A soft black shadow, 8 below the mark.
        painter.save();
        // Six rings with outsets of 18, 15, … 3; the alpha is 255·0.35·(1−ring/18)/4, which is 0
        // at 18 and 18 at 3. Smaller rings lie inside larger ones, so the shadow darkens toward
        // the mark.
        for (int ring = 18; ring > 0; ring -= 3) {
            QColor shadow(0, 0, 0, int(255 * 0.35 * (1.0 - ring / 18.0) / 4));
            painter.setPen(Qt::NoPen);
            painter.setBrush(shadow);
            painter.drawEllipse(markRect.translated(0, 8).adjusted(-ring, -ring, ring, ring));
        }
        painter.restore();
    }
    mark.render(&painter, markRect);
    y += markSize.height() + titleSpacing;
    y += drawCentredText(painter,
                         QCoreApplication::translate("LockScreenView", "This computer is locked by Vellomar."),
                         systemFont(34, QFont::Bold), cream, left, y, width);
    y += titleSpacing;
    // The subline's height is not used because nothing follows it in the top block.
    drawCentredText(painter,
                    QCoreApplication::translate(
                        "LockScreenView", "The owner has been notified and a photo was sent to their phone."),
                    systemFont(17, QFont::DemiBold), mist, left, y, width);

    // Bottom block, from the bottom up: logo, banner, then the code entry while typing.
    double bottom = bounds.height() - bottomPadding;
    QSvgRenderer& logo = m_logo;
    const QSizeF logoSize = imageSize(logo, std::nullopt, 30.0);
    // The logo is drawn slightly translucent, and opacity is reset so later drawing is unaffected.
    painter.setOpacity(0.9);
    logo.render(&painter, QRectF(centreX - logoSize.width() / 2, bottom - logoSize.height(), logoSize.width(),
                                 logoSize.height()));
    painter.setOpacity(1.0);
    bottom -= logoSize.height() + bottomSpacing;

    QFont bannerFont = systemFont(11, QFont::DemiBold);
    bannerFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    const QString banner =
        QCoreApplication::translate("LockScreenView", "CAMERA ON · PHOTOS ARE GOING TO THE OWNER");
    const QFontMetricsF bannerMetrics(bannerFont);
    const double bannerTextWidth = bannerMetrics.horizontalAdvance(banner);
    // The text height, but at least 8 (the dot's size), plus 8 of padding above and 8 below.
    const double bannerHeight = std::max(8.0, bannerMetrics.height()) + 16;
    // 14 of left padding, an 8-wide dot, an 8 gap, the text, and 14 of right padding.
    const double bannerWidth = 14 + 8 + 8 + bannerTextWidth + 14;
    const QRectF bannerRect(centreX - bannerWidth / 2, bottom - bannerHeight, bannerWidth, bannerHeight);
    QColor capsule = alert;
    capsule.setAlphaF(0.18f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(capsule);
    painter.drawRoundedRect(bannerRect, bannerHeight / 2, bannerHeight / 2);
    painter.setBrush(alert);
    // The dot sits 14 in from the capsule's left edge and is vertically centred (centre − 4, 8
    // tall).
    painter.drawEllipse(QRectF(bannerRect.left() + 14, bannerRect.center().y() - 4, 8, 8));
    painter.setFont(bannerFont);
    painter.setPen(alert);
    painter.drawText(
        QRectF(bannerRect.left() + 14 + 8 + 8, bannerRect.top(), bannerTextWidth + 2, bannerHeight),
        Qt::AlignVCenter | Qt::AlignLeft, banner);
    bottom -= bannerHeight + bottomSpacing;

    // Cleared on every paint, so it holds only the dots drawn this time and stays empty while the
    // entry block is hidden.
    m_dotRects.clear();
    // The entry block is drawn while the fade is above zero, which covers both entering and fading
    // out.
    if (m_entryOpacity > 0) {
        painter.setOpacity(m_entryOpacity);
        const QString hint = QCoreApplication::translate("LockScreenView", "Owner code · press return");
        const QFont hintFont = systemFont(13, QFont::Normal);
        const double hintHeight = textHeight(painter, hint, hintFont, width);
        drawCentredText(painter, hint, hintFont, sage, left, bottom - hintHeight, width);
        // The hint sits on the current bottom edge, and the dot row sits entrySpacing above it.
        const double dotsTop = bottom - hintHeight - entrySpacing - dotSize;
        const int dots = dotCount(m_enteredCount);
        // Centred row: 4 dots give 4·12 + 3·10 = 78 wide.
        const double rowWidth = dots * dotSize + (dots - 1) * dotSpacing;
        for (int i = 0; i < dots; ++i) {
            const QRectF dot(centreX - rowWidth / 2 + i * (dotSize + dotSpacing), dotsTop, dotSize, dotSize);
            painter.setPen(Qt::NoPen);
            // The first m_enteredCount dots are filled and the rest are drawn only as outlines.
            painter.setBrush(i < m_enteredCount ? QBrush(cream) : QBrush(Qt::transparent));
            painter.drawEllipse(dot);
            m_dotRects << dot;
            QColor outline = cream;
            outline.setAlphaF(0.6f);
            painter.setPen(QPen(outline, 1.5));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(dot);
        }
        painter.setOpacity(1.0);
    }
}

} // namespace vellomar
