/*
 * Watches the X screen saver on an X connection of its own and calls back when the screen saver
 * turns off. The constructor opens the connection, selects screen-saver notices on the root window
 * and installs the event and reconnect handlers. Without a display or the extension, the
 * connection is dropped and the observer stays silent. The destructor clears both handlers before
 * handing the connection to dispose.
 */
#include "platform/linux/wake/ScreenSaverWakeObserver.h"

#include "platform/Logger.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace vellomar::platform {

namespace {
const Logger log(QStringLiteral("app"));
} // namespace

ScreenSaverWakeObserver::ScreenSaverWakeObserver(const QByteArray& displayName, std::function<void()> woke)
    : m_woke(std::move(woke)), m_connection(X11Connection::open(displayName))
{
    if (!m_connection)
        return;
    if (!watch()) {
        // Dropped so that the destructor, finding no connection, has nothing to undo.
        m_connection.reset();
        return;
    }
    m_connection->setEventHandler([this](XEvent& event) { handleEvent(event); });
    m_connection->setReconnectHandler([this] { handleReconnect(); });
}

ScreenSaverWakeObserver::~ScreenSaverWakeObserver()
{
    if (!m_connection)
        return;
    m_connection->setEventHandler(nullptr);
    m_connection->setReconnectHandler(nullptr);
    X11Connection::dispose(std::move(m_connection));
}

bool ScreenSaverWakeObserver::watch()
{
    Display* display = m_connection->display();
    int errorBase = 0;
    // The event base is kept because the extension's event type is that base plus
    // ScreenSaverNotify, which handleEvent checks.
    if (!XScreenSaverQueryExtension(display, &m_eventBase, &errorBase))
        return false;
    // The server saves and restores every screen at once; one screen tells of all of them.
    XScreenSaverSelectInput(display, m_connection->root(), ScreenSaverNotifyMask);
    XFlush(display);
    return true;
}

void ScreenSaverWakeObserver::handleEvent(XEvent& event)
{
    if (event.type != m_eventBase + ScreenSaverNotify ||
        reinterpret_cast<const XScreenSaverNotifyEvent&>(event).state != ScreenSaverOff)
        return;
    // Last: the callback may destroy this observer.
    const auto woke = m_woke;
    woke();
}

void ScreenSaverWakeObserver::handleReconnect()
{
    log.error("wake trigger: its X connection was closed by another program; connected again");
    // The selection belonged to the old connection, so it is made again on the new one.
    watch();
    const auto woke = m_woke;
    woke();
}

} // namespace vellomar::platform
