/*
 * Draws one eye-style tile as a checkable button whose checked state is the highlight. The
 * constructor stacks a fixed-height preview above the centred title and forwards clicked to the
 * select callback. sizeHint adds the insets to the title's width, and to the height of the
 * preview, the gap and the title. paintEvent draws the plate and its outline from the checked
 * state.
 */
#include "menubar/EyeTypeTile.h"

#include "menubar/PanelLabel.h"
#include "menubar/PanelStyle.h"
#include "notch/EyePairPreview.h"

#include <QCoreApplication>
#include <QPainter>
#include <QVBoxLayout>

namespace vellomar {

namespace {
constexpr int inset = 8;
constexpr int spacing = 6;
constexpr int previewHeight = 30;
constexpr double cornerRadius = 14;
} // namespace

EyeTypeTile::EyeTypeTile(EyeStyle style, bool isSelected, std::function<void()> select, QWidget* parent)
    : QAbstractButton(parent), m_style(style),
      m_preview(new EyePairPreview(style, ArmingState::armed(), this)),
      m_title(new PanelLabel(title(style), PanelStyle::font(13, QFont::DemiBold),
                             VellomarColors::shared().textPrimary, this))
{
    setCheckable(true);
    setChecked(isSelected);
    // With TabFocus the tile can be reached by Tab but does not take focus when clicked.
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(accessibleLabel(style));
    connect(this, &QAbstractButton::clicked, this, [select = std::move(select)] { select(); });

    // The whole tile takes the click, margins included.
    m_preview->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_title->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_preview->setFixedHeight(previewHeight);
    m_title->setAlignment(Qt::AlignCenter);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(inset, inset, inset, inset);
    stack->setSpacing(spacing);
    stack->addWidget(m_preview);
    stack->addWidget(m_title);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QString EyeTypeTile::accessibleLabel(EyeStyle style)
{
    return QCoreApplication::translate("EyeTypeTile", "%1 eyes").arg(title(style));
}

QSize EyeTypeTile::sizeHint() const
{
    // For example, a title hint of 60 by 16 gives a width of 8 + 60 + 8 = 76 and a height of 8 +
    // 30 + 6 + 16 + 8 = 68.
    return QSize(2 * inset + m_title->sizeHint().width(),
                 2 * inset + previewHeight + spacing + m_title->sizeHint().height());
}

void EyeTypeTile::paintEvent(QPaintEvent*)
{
    const VellomarColors& colors = VellomarColors::shared();
    const bool selected = isSelected();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath face = PanelStyle::roundedRect(rect(), cornerRadius);
    painter.fillPath(face, PanelStyle::color(selected ? colors.watchSubtle : colors.bgSurface, *this));
    // Selected tiles get a 2 px outline in the watch colour on the subtle fill. The others get a 1
    // px border-colour outline on the surface fill.
    QPen outline(PanelStyle::color(selected ? colors.watch : colors.border, *this), selected ? 2 : 1,
                 Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    outline.setMiterLimit(10);
    // The 2 px outline follows a rect pulled in by half a pixel on each side; the 1 px outline
    // follows the filled face itself.
    painter.strokePath(
        selected ? PanelStyle::roundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius)
                 : face,
        outline);
}

} // namespace vellomar
