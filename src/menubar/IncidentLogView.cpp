#include "menubar/IncidentLogView.h"

#include "menubar/FalseAlarmSummary.h"
#include "menubar/IncidentRow.h"

#include <QCoreApplication>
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
        const qreal ratio = 2; // drawn for sharp screens and scaled down on ordinary ones
        QPixmap pixmap((size * ratio).toSize());
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        renderer.render(&painter);
        painter.end();
        pixmap.setDevicePixelRatio(ratio);
        mark->setPixmap(pixmap);
    }
    mark->setAlignment(Qt::AlignCenter);
    return mark;
}

} // namespace

IncidentLogView::IncidentLogView(IncidentLog& log, const VellomarColors& colors, QWidget* parent)
    : QWidget(parent), m_log(log), m_colors(colors), m_thumbnails(IncidentRow::thumbnailSize * 2, this)
{
    setMinimumSize(460, 360);
    setAutoFillBackground(true);
    m_stack = new QVBoxLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_stack->setSpacing(0);
    connect(&log, &IncidentLog::entriesChanged, this, [this] { scheduleRebuild(); });
    connect(&log, &IncidentLog::falseAlarmStatsChanged, this, [this] { scheduleRebuild(); });
    rebuild();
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
    m_log.reload();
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
    QTimer::singleShot(0, this, [this] { rebuild(); });
}

void IncidentLogView::rebuild()
{
    m_rebuildScheduled = false;
    delete m_content;
    m_content = new QWidget(this);
    m_stack->addWidget(m_content);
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

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* list = new QWidget;
    m_rows = new QVBoxLayout(list);
    m_rows->setContentsMargins(16, 0, 16, 0);
    m_rows->setSpacing(0);
    m_rows->addStretch();
    scroll->setWidget(list);
    content->addWidget(scroll, 1);
    addNextRows();
}

void IncidentLogView::addNextRows()
{
    if (!m_rows)
        return;
    const ColorScheme scheme = this->scheme();
    const auto& entries = m_log.entries();
    const size_t end = std::min(entries.size(), m_nextRow + rowsPerBatch);
    for (; m_nextRow < end; ++m_nextRow) {
        const IncidentLog::Entry entry = entries[m_nextRow];
        auto* row = new IncidentRow(
            entry, m_colors, scheme, m_thumbnails, [this, entry] { m_log.reveal(entry); },
            [this, entry] { deleteEntry(entry); });
        // Before the stretch that keeps the rows at the top.
        const int at = m_rows->count() - 1;
        if (m_nextRow > 0)
            m_rows->insertWidget(at, divider(m_colors.border.resolve(scheme)));
        m_rows->insertWidget(m_rows->count() - 1, row);
    }
    if (m_nextRow < entries.size()) {
        QPointer<QWidget> content = m_content;
        QTimer::singleShot(0, this, [this, content] {
            if (content == m_content)
                addNextRows();
        });
    }
}

} // namespace vellomar
