/*
 * Reports the widget's top-level window through the callback by queuing reportWindow on
 * construction and again on each parent change or show event.
 */
#include "menubar/WindowReader.h"

#include <QEvent>
#include <QMetaObject>

namespace vellomar {

WindowReader::WindowReader(std::function<void(QWidget*)> onWindow, QWidget* parent)
    : QWidget(parent), m_onWindow(std::move(onWindow))
{
    // Zero size and mouse transparency keep the reader from taking space or clicks in its parent.
    setFixedSize(0, 0);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    scheduleReport();
}

bool WindowReader::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::ParentChange:
    case QEvent::Show:
        scheduleReport();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void WindowReader::scheduleReport()
{
    // Queued so the report runs on a later turn of the event loop, not inside the constructor or
    // the event handler. Several triggers in one turn produce several reports.
    QMetaObject::invokeMethod(this, &WindowReader::reportWindow, Qt::QueuedConnection);
}

void WindowReader::reportWindow()
{
    // Without a parent the reader would be its own window: it is in none.
    QWidget* host = parentWidget() ? window() : nullptr;
    if (m_onWindow)
        m_onWindow(host);
}

} // namespace vellomar
