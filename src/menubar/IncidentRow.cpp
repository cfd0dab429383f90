/*
 * Builds one history row: a thumbnail of the incident's first still, its trigger title, time and a
 * line of facts, then a button that reveals its folder and a delete button, each running a
 * callback the row was given. Colours, scheme, thumbnail cache and trash icon come from a Shared
 * value that the list makes once for all its rows. The thumbnail draws from the cache and repaints
 * when the cache reports its own path ready; until then it fills a rounded placeholder. The row
 * itself paints only its optional separator line; everything else is a child widget.
 */
#include "menubar/IncidentRow.h"

#include "alarm/TriggerKind.h"
#include "menubar/HistoryText.h"
#include "menubar/PanelStyle.h"
#include "menubar/ThumbnailCache.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace vellomar {

namespace {

QString localized(const char* text)
{
    // The "IncidentRow" context keeps these strings apart from the view's own in the translation
    // catalog.
    return QCoreApplication::translate("IncidentRow", text);
}

// In the row's text colour unless given another.
QLabel* label(const QString& text, const QFont& f, QWidget* row, const QColor& color = QColor())
{
    auto* l = new QLabel(text, row);
    // Plain text, so a title or formatted value with markup-like characters is shown literally,
    // not read as rich text.
    l->setTextFormat(Qt::PlainText);
    l->setFont(f);
    // The default, invalid colour keeps the palette inherited from the row, which carries
    // textSecondary.
    if (color.isValid()) {
        QPalette palette = l->palette();
        palette.setColor(QPalette::WindowText, color);
        l->setPalette(palette);
    }
    return l;
}

// The first still, filling a rounded frame; a plain raised frame until it loads or without one.
class Thumbnail : public QWidget {
public:
    Thumbnail(QString path, ThumbnailCache& cache, QColor placeholder, QWidget* parent)
        : QWidget(parent), m_path(std::move(path)), m_cache(cache), m_placeholder(placeholder)
    {
        setFixedSize(IncidentRow::thumbnailSize);
        // With no still there is nothing to wait for, so no connection is made and the placeholder
        // stays.
        if (!m_path.isEmpty())
            connect(&cache, &ThumbnailCache::thumbnailReady, this, [this](const QString& ready) {
                // The cache signals for every thumbnail it finishes; each row repaints only for
                // its own path.
                if (ready == m_path)
                    update();
            });
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // Already cut to the rounded frame, so no clipping here.
        const QImage image = m_path.isEmpty() ? QImage() : m_cache.thumbnail(m_path);
        // A null image, from an empty path or a thumbnail not yet in the cache, falls through to
        // the placeholder.
        if (!image.isNull()) {
            // The view's cache makes images at twice the size, so the 64×48 frame is filled from a
            // 128×96 image.
            painter.drawImage(QRectF(rect()), image);
            return;
        }
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath frame;
        // Same radius as the cut images, so a loading row and a loaded one have the same outline.
        frame.addRoundedRect(QRectF(rect()), IncidentRow::thumbnailCornerRadius,
                             IncidentRow::thumbnailCornerRadius);
        painter.fillPath(frame, m_placeholder);
    }

private:
    QString m_path;
    ThumbnailCache& m_cache;
    QColor m_placeholder;
};

} // namespace

QStringList IncidentRow::facts(const IncidentSummary& summary, qsizetype photoCount)
{
    QStringList facts{localized("%1 photos").arg(photoCount)};
    // A missing battery reading leaves the fact out rather than showing a number.
    if (summary.batteryPercent)
        facts << localized("Battery %1").arg(formatBatteryPercent(*summary.batteryPercent));
    facts << (summary.onACPower ? localized("Plugged in") : localized("On battery"));
    return facts;
}

QIcon IncidentRow::trashIcon()
{
    return QIcon::fromTheme(QStringLiteral("user-trash"), QIcon::fromTheme(QStringLiteral("edit-delete")));
}

IncidentRow::IncidentRow(const IncidentLog::Entry& entry, const Shared& shared, bool separatorAbove,
                         std::function<void()> reveal, std::function<void()> deleteEntry, QWidget* parent)
    : QWidget(parent), m_separator(separatorAbove ? shared.colors.border.resolve(shared.scheme) : QColor())
{
    const VellomarColors& colors = shared.colors;
    const ColorScheme scheme = shared.scheme;
    // Set once here for the labels, which inherit it, rather than on each.
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, colors.textSecondary.resolve(scheme));
    setPalette(palette);

    auto* row = new QHBoxLayout(this);
    // One pixel more at the top when a separator is drawn, the height of the line paintEvent fills
    // there.
    row->setContentsMargins(0, separatorAbove ? 5 : 4, 0, 4);
    row->setSpacing(12);
    // No stills gives an empty path, so the thumbnail shows only its placeholder.
    row->addWidget(new Thumbnail(entry.stills.isEmpty() ? QString() : entry.stills.first(), shared.thumbnails,
                                 colors.bgRaised.resolve(scheme), this),
                   0, Qt::AlignVCenter);

    auto* details = new QVBoxLayout;
    details->setSpacing(3);
    details->addWidget(label(triggerKindTitle(entry.summary.trigger), PanelStyle::font(14, QFont::DemiBold),
                             this, colors.textPrimary.resolve(scheme)));
    details->addWidget(label(formatIncidentTime(entry.summary.triggeredAt), PanelStyle::font(12), this));
    auto* factsRow = new QHBoxLayout;
    factsRow->setSpacing(10);
    const QFont factFont = PanelStyle::font(11);
    // The photo count is the number of stills the entry holds.
    for (const QString& fact : facts(entry.summary, entry.stills.size()))
        factsRow->addWidget(label(fact, factFont, this));
    factsRow->addStretch();
    details->addLayout(factsRow);
    row->addLayout(details);
    row->addStretch();

    auto* show = new QPushButton(localized("Show in the file manager"), this);
    // Each callback is moved into its lambda, which the connection keeps for as long as the row
    // lives.
    connect(show, &QPushButton::clicked, this, [reveal = std::move(reveal)] { reveal(); });
    row->addWidget(show, 0, Qt::AlignVCenter);

    auto* trash = new QToolButton(this);
    trash->setIcon(shared.trash);
    trash->setText(localized("Delete"));
    trash->setToolTip(localized("Delete the local copy (your cloud keeps its copy)"));
    trash->setAccessibleName(localized("Delete"));
    connect(trash, &QToolButton::clicked, this, [deleteEntry = std::move(deleteEntry)] { deleteEntry(); });
    row->addWidget(trash, 0, Qt::AlignVCenter);
}

void IncidentRow::paintEvent(QPaintEvent*)
{
    // The line between this row and the one above, drawn here rather than by a widget of its own.
    if (m_separator.isValid())
        QPainter(this).fillRect(0, 0, width(), 1, m_separator);
}

} // namespace vellomar
