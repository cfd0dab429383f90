/*
 * Builds one permission row from a status icon, a title over a wrapping detail, and a GRANT pill,
 * all redrawn from two values: whether the permission is granted, and an optional note. setState
 * stores them, and applyState pushes them into the detail text and the pill's visibility and
 * schedules repaints. The painters call needsAttention at paint time, so the alert colours follow
 * the state without being stored. The two nested widgets hold a reference to the row, which is
 * their parent. A pill click calls the grant callback given at construction.
 */
#include "menubar/PermissionRow.h"

#include "menubar/PanelLabel.h"
#include "menubar/PanelStyle.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QCoreApplication>
#include <QEvent>
#include <QPainter>

namespace vellomar {

namespace {
constexpr double cornerRadius = 10;
constexpr int iconSize = 24;

// Location is the only permission left out of arming's requirements.
bool isRequiredForArming(Permission permission)
{
    return permission != Permission::location;
}
} // namespace

// The circle with a check mark, an exclamation mark or a minus sign.
class PermissionRow::StatusIcon : public QWidget {
public:
    explicit StatusIcon(PermissionRow& row) : QWidget(&row), m_row(row) { setFixedSize(iconSize, iconSize); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const auto& colors = VellomarColors::shared();
        // Granted wins and takes ok; a missing required permission with no note takes alert;
        // anything else, meaning missing location or a note given, takes the secondary text
        // colour.
        const PaletteColor& fill = m_row.m_isGranted        ? colors.ok
                                   : m_row.needsAttention() ? colors.alert
                                                            : colors.textSecondary;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(PanelStyle::color(fill, *this));
        painter.drawEllipse(QRectF(rect()));

        // The symbols, drawn as strokes so they read the same in every font.
        QPen pen(PanelStyle::color(colors.textInverse, *this), 2.2, Qt::SolidLine, Qt::RoundCap,
                 Qt::RoundJoin);
        painter.setPen(pen);
        const QPointF c = QRectF(rect()).center();
        if (m_row.m_isGranted) {
            // The check mark, as offsets in pixels from the centre of the 24-px circle: down-left
            // start, low corner, up-right end.
            painter.drawPolyline(
                QPolygonF{c + QPointF(-4.5, 0.2), c + QPointF(-1.5, 3.4), c + QPointF(4.6, -3.6)});
        } else if (m_row.needsAttention()) {
            // The exclamation mark is a stroke from 5 above the centre to 1.5 below it, then a
            // filled dot of radius 1.3 drawn 4.8 below the centre in the pen colour.
            painter.drawLine(c + QPointF(0, -5), c + QPointF(0, 1.5));
            painter.setPen(Qt::NoPen);
            painter.setBrush(pen.color());
            painter.drawEllipse(c + QPointF(0, 4.8), 1.3, 1.3);
        } else {
            // A minus sign for a permission that is missing but not alerting.
            painter.drawLine(c + QPointF(-4.5, 0), c + QPointF(4.5, 0));
        }
    }

private:
    PermissionRow& m_row;
};

// The GRANT pill; the whole pill is the hit area.
class PermissionRow::GrantPill : public QAbstractButton {
public:
    explicit GrantPill(PermissionRow& row) : QAbstractButton(&row), m_row(row)
    {
        setText(QCoreApplication::translate("PermissionRow", "GRANT"));
        setFont(PanelStyle::tracked(PanelStyle::font(10, QFont::DemiBold), 0.6));
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    // The text width plus 10 px on each side and the line height plus 4 on each side: 40-px text
    // with 13-px lines gives 60x21.
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(text()) + 2 * 10, metrics.height() + 2 * 4};
    }

protected:
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

    void paintEvent(QPaintEvent*) override
    {
        const auto& colors = VellomarColors::shared();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(
            PanelStyle::roundedRect(rect(), 6),
            PanelStyle::color(m_row.needsAttention() ? colors.alert : colors.textSecondary, *this));
        painter.setFont(font());
        painter.setPen(PanelStyle::color(colors.textInverse, *this));
        painter.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    PermissionRow& m_row;
};

PermissionRow::PermissionRow(Permission permission, std::function<void()> grant, QWidget* parent)
    : QWidget(parent), m_permission(permission), m_grant(std::move(grant)), m_icon(new StatusIcon(*this)),
      m_title(new PanelLabel(permissionTitle(permission), PanelStyle::font(13, QFont::DemiBold),
                             VellomarColors::shared().textPrimary, this)),
      m_detail(new PanelLabel({}, PanelStyle::font(11), VellomarColors::shared().textSecondary, this)),
      m_pill(new GrantPill(*this))
{
    // Wrapping lets a long note grow the row downward rather than wider.
    m_detail->setWordWrap(true);

    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(0);
    texts->addWidget(m_title);
    texts->addWidget(m_detail);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(12);
    row->addWidget(m_icon, 0, Qt::AlignVCenter);
    // Stretch 1 gives the text column all the spare width, so the icon and the pill keep their
    // size at the edges.
    row->addLayout(texts, 1);
    row->addWidget(m_pill, 0, Qt::AlignVCenter);

    // The check skips an empty callback, which would otherwise throw std::bad_function_call.
    connect(m_pill, &QAbstractButton::clicked, this, [this] {
        if (m_grant)
            m_grant();
    });
    // Sets the purpose text and shows the pill for the initial not-granted state.
    applyState();
}

void PermissionRow::setState(bool isGranted, std::optional<QString> note)
{
    // An unchanged state returns before any setText or repaint.
    if (m_isGranted == isGranted && m_note == note)
        return;
    m_isGranted = isGranted;
    m_note = std::move(note);
    applyState();
}

bool PermissionRow::needsAttention() const
{
    return !m_isGranted && isRequiredForArming(m_permission) && !m_note;
}

QAbstractButton* PermissionRow::grantButton() const
{
    // Null exactly when the pill is hidden.
    return m_isGranted ? nullptr : m_pill;
}

QString PermissionRow::shownDetail() const
{
    return m_detail->text();
}

void PermissionRow::applyState()
{
    // A note replaces the permission's purpose text; without a note the detail falls back to
    // permissionDetail.
    m_detail->setText(m_note.value_or(permissionDetail(m_permission)));
    m_pill->setVisible(!m_isGranted);
    // The row, the icon and the pill each read needsAttention when painting, so all three are
    // asked to repaint.
    update();
    m_icon->update();
    m_pill->update();
}

void PermissionRow::paintEvent(QPaintEvent*)
{
    const auto& colors = VellomarColors::shared();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = PanelStyle::roundedRect(rect(), cornerRadius);
    // The same attention rule as the icon: alertSubtle behind a row that needs attention and
    // bgSurface otherwise, outlined with a 1-px border.
    painter.fillPath(shape,
                     PanelStyle::color(needsAttention() ? colors.alertSubtle : colors.bgSurface, *this));
    painter.strokePath(shape, QPen(PanelStyle::color(colors.border, *this), 1));
}

} // namespace vellomar
