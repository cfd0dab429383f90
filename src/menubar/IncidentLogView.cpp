#include "menubar/IncidentLogView.h"

#include "menubar/FalseAlarmSummary.h"
#include "menubar/IncidentRow.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFrame>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QSvgRenderer>
#include <QTimer>
#include <QVBoxLayout>

namespace vellomar {

namespace {

// Pictures are made for sharp screens and scaled down on ordinary ones.
constexpr int pictureScale = 2;

QString localized(const char* text)
{
    return QCoreApplication::translate("IncidentLogView", text);
}

QWidget* divider(const QColor& color)
{
    auto* line = new QFrame;
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, color);
    line->setPalette(palette);
    return line;
}

QLabel* label(const QString& text, QFont font, const QColor& color)
{
    auto* l = new QLabel(text);
    l->setFont(font);
    l->setAlignment(Qt::AlignCenter);
    QPalette palette = l->palette();
    palette.setColor(QPalette::WindowText, color);
    l->setPalette(palette);
    return l;
}

// "MarkClosed", 120 points wide, its aspect kept.
QLabel* closedMark()
{
    auto* mark = new QLabel;
    QSvgRenderer renderer(QStringLiteral(":/vellomar/images/MarkClosed.svg"));
    if (renderer.isValid()) {
        const QSizeF size = renderer.defaultSize().scaled(120, 1000, Qt::KeepAspectRatio);
        QPixmap pixmap((size * pictureScale).toSize());
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        renderer.render(&painter);
        painter.end();
        pixmap.setDevicePixelRatio(pictureScale);
        mark->setPixmap(pixmap);
    }
    mark->setAlignment(Qt::AlignCenter);
    return mark;
}

} // namespace

IncidentLogView::IncidentLogView(IncidentLog& log, const VellomarColors& colors, QWidget* parent)
    : QWidget(parent), m_log(log), m_colors(colors),
      m_thumbnails(IncidentRow::thumbnailSize * pictureScale,
                   IncidentRow::thumbnailCornerRadius * pictureScale, this)
{
    setMinimumSize(460, 360);
    setAutoFillBackground(true);
    m_stack = new QVBoxLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_stack->setSpacing(0);
    connect(&log, &IncidentLog::entriesChanged, this, [this] { scheduleRebuild(); });
    connect(&log, &IncidentLog::falseAlarmStatsChanged, this, [this] { scheduleRebuild(); });
    // Built when it comes on screen, which reloads the log anyway.
}

ColorScheme IncidentLogView::scheme() const
{
    // The desktop's palette, not this view's, which carries the canvas colour.
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128 ? ColorScheme::dark
                                                                                : ColorScheme::light;
}

void IncidentLogView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Reading the history counts against this turn's rows.
    const QDeadlineTimer rowsUntil(rowBuildingPerTurn);
    m_log.reload();
    // Now rather than on the next turn, so that the first frame already shows the fresh content.
    if (m_rebuildScheduled)
        rebuild(rowsUntil);
}

void IncidentLogView::deleteEntry(const IncidentLog::Entry& entry)
{
    m_log.store().deleteIncident(entry.id());
    m_log.reload();
}

void IncidentLogView::clearFalseAlarms()
{
    // The file goes on the record writer's turn: reload once it is gone, not before.
    auto* cleared = new QFutureWatcher<void>(this);
    connect(cleared, &QFutureWatcher<void>::finished, this, [this, cleared] {
        cleared->deleteLater();
        m_log.reload();
    });
    cleared->setFuture(m_log.falseAlarms().clear());
}

void IncidentLogView::scheduleRebuild()
{
    // A reload publishes the entries and then the statistics: one rebuild serves both.
    if (m_rebuildScheduled)
        return;
    m_rebuildScheduled = true;
    QTimer::singleShot(0, this, [this] {
        if (!m_rebuildScheduled)
            return;
        rebuild(QDeadlineTimer(rowBuildingPerTurn));
    });
}

void IncidentLogView::rebuild(QDeadlineTimer rowsUntil)
{
    m_rebuildScheduled = false;
    QStringList firstStills;
    for (const IncidentLog::Entry& entry : m_log.entries()) {
        if (!entry.stills.isEmpty())
            firstStills << entry.stills.first();
    }
    // The rows are built anew: they show what is on disk now, not what was loaded before.
    m_thumbnails.renew(firstStills);
    delete m_content;
    m_content = new QWidget(this);
    buildContent();
    m_stack->addWidget(m_content);
    // Shown now rather than on the turn after the layout takes it, so that showing the first
    // rows below counts against this turn.
    if (isVisible())
        m_content->show();
    if (m_rows)
        addNextRows(rowsUntil);
}

void IncidentLogView::buildContent()
{
    auto* content = new QVBoxLayout(m_content);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(0);

    const ColorScheme scheme = this->scheme();
    QPalette canvas = palette();
    canvas.setColor(QPalette::Window, m_colors.bgCanvas.resolve(scheme));
    setPalette(canvas);

    if (const auto& stats = m_log.falseAlarmStats()) {
        content->addWidget(new FalseAlarmSummary(*stats, m_colors, scheme, [this] { clearFalseAlarms(); }));
        content->addWidget(divider(m_colors.border.resolve(scheme)));
    }

    m_rows = nullptr;
    m_nextRow = 0;
    if (m_log.entries().empty()) {
        auto* empty = new QVBoxLayout;
        empty->setSpacing(12);
        empty->addStretch();
        empty->addWidget(closedMark());
        QFont title;
        title.setPixelSize(20);
        title.setBold(true);
        empty->addWidget(label(localized("No incidents yet"), title, m_colors.textPrimary.resolve(scheme)));
        QFont body;
        body.setPixelSize(13);
        empty->addWidget(label(localized("Incidents appear here with their photos."), body,
                               m_colors.textSecondary.resolve(scheme)));
        empty->addStretch();
        content->addLayout(empty, 1);
        return;
    }

    m_rowShared.emplace(m_colors, scheme, m_thumbnails, IncidentRow::trashIcon());
    auto* scroll = new QScrollArea(m_content);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* list = new QWidget;
    m_rows = new QVBoxLayout(list);
    m_rows->setContentsMargins(16, 0, 16, 0);
    m_rows->setSpacing(0);
    m_rows->addStretch();
    scroll->setWidget(list);
    content->addWidget(scroll, 1);
}

void IncidentLogView::addNextRows(QDeadlineTimer rowsUntil)
{
    const auto& entries = m_log.entries();
    // A reload since the last turn: the coming rebuild starts over.
    if (!m_rows || m_rebuildScheduled || m_nextRow >= entries.size())
        return;
    QWidget* list = m_rows->parentWidget();
    // This turn's rows go on a page of their own, shown once they are all there: showing a widget
    // lays out its parent again and, on X11, asks the server where the pointer is, so showing
    // row by row would cost a round trip each and a layout of the whole list each.
    auto* page = new QWidget(list);
    auto* rows = new QVBoxLayout(page);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    // Before the stretch that keeps the rows at the top.
    m_rows->insertWidget(m_rows->count() - 1, page);
    // At least one row a turn, however long the turn has already been; the rows of the page
    // leave the time showing them will take, as the last page took it.
    IncidentRow* row = nullptr;
    qint64 built = 0;
    do {
        const IncidentLog::Entry& entry = entries[m_nextRow];
        row = new IncidentRow(
            entry, *m_rowShared, m_nextRow > 0, [this, entry] { m_log.reveal(entry); },
            [this, entry] { deleteEntry(entry); }, page);
        rows->addWidget(row);
        ++m_nextRow;
        ++built;
    } while (m_nextRow < entries.size() && rowsUntil.remainingTimeNSecs() > built * m_showingNsPerRow);
    if (list->isVisible()) {
        QElapsedTimer showing;
        showing.start();
        page->show();
        m_showingNsPerRow = showing.nsecsElapsed() / built;
    }
    m_sinceRows.start();
    if (m_nextRow >= entries.size()) {
        // The rows' own height from now on.
        list->setMinimumHeight(0);
        return;
    }
    // Room for the rows still to come, taken at once: a list that grew at every turn would have
    // the scroll bar and the rows on screen painted again each time.
    if (list->minimumHeight() == 0)
        list->setMinimumHeight(list->sizeHint().height() +
                               int(entries.size() - m_nextRow) * row->sizeHint().height());
    QPointer<QWidget> content = m_content;
    QTimer::singleShot(0, this, [this, content] {
        if (content != m_content)
            return;
        // Whatever ran since the last rows (painting, above all the window's first frame) may
        // have been in this same turn of the event loop: the rows take what is left of a frame.
        const std::chrono::nanoseconds left =
            rowBuildingPerFrame - std::chrono::nanoseconds(m_sinceRows.nsecsElapsed());
        addNextRows(QDeadlineTimer(std::min<std::chrono::nanoseconds>(left, rowBuildingPerTurn)));
    });
}

} // namespace vellomar
