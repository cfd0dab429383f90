#pragma once

#include "alarm/IncidentLog.h"

#include <QPointer>

#include <memory>

class QMainWindow;

namespace vellomar {

class IncidentLogView;

// Owns the one incident history window: made on the first show, hidden (not destroyed) when
// closed, and raised with fresh content at every later show. Main thread.
class IncidentHistoryWindow {
public:
    explicit IncidentHistoryWindow(IncidentLog& log);
    ~IncidentHistoryWindow();

    void show();

    // Absent until the first show.
    QMainWindow* window() const { return m_window.get(); }
    IncidentLogView* view() const;

private:
    IncidentLog& m_log;
    std::unique_ptr<QMainWindow> m_window;
};

} // namespace vellomar
