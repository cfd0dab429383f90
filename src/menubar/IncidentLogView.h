#pragma once

#include "alarm/IncidentLog.h"
#include "menubar/IncidentRow.h"
#include "menubar/ThumbnailCache.h"
#include "menubar/VellomarColors.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <optional>

class QVBoxLayout;

namespace vellomar {

// The history window's content: the false-alarm summary, then one row per incident, newest
// first, or the empty state. Rebuilt whenever the log publishes a change.
class IncidentLogView : public QWidget {
    Q_OBJECT
public:
    // Rows are built for this long at most in one turn of the event loop (and one at least), so a
    // long history never holds up the main thread; layout and painting take the rest of a frame.
    static constexpr std::chrono::milliseconds rowBuildingPerTurn{4};
    // What a turn of rows and whatever else ran since the last one may take together.
    static constexpr std::chrono::milliseconds rowBuildingPerFrame{8};

    IncidentLogView(IncidentLog& log, const VellomarColors& colors, QWidget* parent = nullptr);

    // Removes the incident's local folder (a failure is ignored), then reloads.
    void deleteEntry(const IncidentLog::Entry& entry);
    // Empties the false-alarm file, then reloads.
    void clearFalseAlarms();

    // Whether every row of the last change has been built.
    bool isSettled() const { return !m_rebuildScheduled && m_nextRow >= m_log.entries().size(); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void scheduleRebuild();
    void rebuild(QDeadlineTimer rowsUntil);
    // The summary, then the empty state or the still empty list of rows.
    void buildContent();
    // Adds rows until the deadline has passed, one at least.
    void addNextRows(QDeadlineTimer rowsUntil);
    ColorScheme scheme() const;

    IncidentLog& m_log;
    const VellomarColors& m_colors;
    ThumbnailCache m_thumbnails;
    std::optional<IncidentRow::Shared> m_rowShared; // for the rows of the current content
    QVBoxLayout* m_stack = nullptr;
    QPointer<QWidget> m_content;
    QVBoxLayout* m_rows = nullptr;
    size_t m_nextRow = 0;
    bool m_rebuildScheduled = false;
    QElapsedTimer m_sinceRows;    // since the last rows were added
    qint64 m_showingNsPerRow = 0; // what showing a row took on the last page
};

} // namespace vellomar
