#pragma once

#include <QWidget>

#include <functional>

namespace vellomar {

// An empty widget that reports the window it sits in: after it is created and after every
// change of its parent or visibility, always on a later turn of the event loop. The report is
// null while the reader is in no window; the receiver must accept repeats.
class WindowReader : public QWidget {
    Q_OBJECT
public:
    explicit WindowReader(std::function<void(QWidget*)> onWindow, QWidget* parent = nullptr);

protected:
    bool event(QEvent* event) override;

private:
    void scheduleReport();
    void reportWindow();

    std::function<void(QWidget*)> m_onWindow;
};

} // namespace vellomar
