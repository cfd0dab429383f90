#include "platform/linux/wake/ScreenSaverWakeObserver.h"

#include <QPointer>
#include <QSocketNotifier>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace vellomar::platform {

ScreenSaverWakeObserver::ScreenSaverWakeObserver(const QByteArray& displayName, std::function<void()> woke)
    : m_woke(std::move(woke))
{
    m_display = XOpenDisplay(displayName.isEmpty() ? nullptr : displayName.constData());
    if (!m_display)
        return;
    int errorBase = 0;
    if (!XScreenSaverQueryExtension(m_display, &m_eventBase, &errorBase)) {
        XCloseDisplay(m_display);
        m_display = nullptr;
        return;
    }
    // The server saves and restores every screen at once; one screen tells of all of them.
    XScreenSaverSelectInput(m_display, DefaultRootWindow(m_display), ScreenSaverNotifyMask);
    XFlush(m_display);
    m_notifier = new QSocketNotifier(ConnectionNumber(m_display), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &ScreenSaverWakeObserver::receiveEvents);
}

ScreenSaverWakeObserver::~ScreenSaverWakeObserver()
{
    delete m_notifier; // before the socket it watches closes
    if (m_display)
        XCloseDisplay(m_display);
}

void ScreenSaverWakeObserver::receiveEvents()
{
    int wakes = 0;
    while (XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type == m_eventBase + ScreenSaverNotify &&
            reinterpret_cast<const XScreenSaverNotifyEvent&>(event).state == ScreenSaverOff) {
            ++wakes;
        }
    }
    // Copies: the callback may destroy this observer, which then calls no more.
    const QPointer<ScreenSaverWakeObserver> alive(this);
    const auto woke = m_woke;
    for (int i = 0; i < wakes && alive; ++i)
        woke();
}

} // namespace vellomar::platform
