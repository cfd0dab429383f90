#pragma once

#include "alarm/IncidentLog.h"
#include "menubar/ThumbnailCache.h"
#include "menubar/VellomarColors.h"

#include <QPointer>
#include <QWidget>

#include <chrono>

class QElapsedTimer;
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
    void rebuild(const QElapsedTimer& turn);
    // The summary, then the empty state or the still empty list of rows.
    void buildContent();
    // `turn`: how long this turn of the event loop has been running.
    void addNextRows(const QElapsedTimer& turn);
    ColorScheme scheme() const;

    IncidentLog& m_log;
    const VellomarColors& m_colors;
    ThumbnailCache m_thumbnails;
    QVBoxLayout* m_stack = nullptr;
    QPointer<QWidget> m_content;
    QVBoxLayout* m_rows = nullptr;
    size_t m_nextRow = 0;
    bool m_rebuildScheduled = false;
};

} // namespace vellomar
