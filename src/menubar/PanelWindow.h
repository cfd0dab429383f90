#pragma once

#include <QPointer>
#include <QWidget>

namespace vellomar {

// The panel's own window, held without owning it: empty at first, and empty again by itself
// once the window is destroyed.
class PanelWindow {
public:
    QWidget* window() const { return m_window; }
    void setWindow(QWidget* window) { m_window = window; }

private:
    QPointer<QWidget> m_window;
};

} // namespace vellomar
