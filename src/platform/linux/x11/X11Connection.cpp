#include "platform/linux/x11/X11Connection.h"

#include <QAbstractEventDispatcher>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QtGui/qguiapplication_platform.h>

#include <map>

#include <X11/Xlib.h>

namespace vellomar::platform {

namespace {

std::map<Display*, X11Connection*>& openConnections()
{
    static std::map<Display*, X11Connection*> connections;
    return connections;
}

XErrorHandler previousErrorHandler = nullptr;

// Xlib has one error handler per process; errors on other connections (Qt's own) go on to
// the handler that was there before.
int recordError(Display* display, XErrorEvent* error)
{
    const auto found = openConnections().find(display);
    if (found != openConnections().end()) {
        found->second->noteError(error->error_code);
        return 0;
    }
    return previousErrorHandler ? previousErrorHandler(display, error) : 0;
}

} // namespace

std::unique_ptr<X11Connection> X11Connection::open(const QByteArray& displayName)
{
    Display* display = XOpenDisplay(displayName.isEmpty() ? nullptr : displayName.constData());
    if (!display)
        return nullptr;
    static const bool handlerInstalled = [] {
        previousErrorHandler = XSetErrorHandler(recordError);
        return true;
    }();
    Q_UNUSED(handlerInstalled);
    return std::unique_ptr<X11Connection>(new X11Connection(display));
}

void X11Connection::dispose(std::unique_ptr<X11Connection> connection)
{
    if (!connection || !connection->m_dispatching)
        return; // deleted here
    connection->m_disposed = true;
    connection->m_handler = nullptr;
    connection->m_notifier->setEnabled(false);
    connection.release(); // deleted by dispatchEvents() once the handler returns
}

void X11Connection::flushApplicationConnection()
{
    if (auto* application =
            qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr) {
        if (Display* display = application->display())
            XFlush(display);
    }
}

X11Connection::X11Connection(Display* display) : m_display(display), m_root(DefaultRootWindow(display))
{
    openConnections()[m_display] = this;
    m_notifier = new QSocketNotifier(ConnectionNumber(m_display), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &X11Connection::dispatchEvents);
    // Xlib may already have read events off the socket while waiting for a reply; those sit
    // in its queue and would not wake the notifier.
    if (auto* dispatcher = QAbstractEventDispatcher::instance()) {
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
            if (!m_disposed && XQLength(m_display) > 0)
                dispatchEvents();
        });
    }
}

X11Connection::~X11Connection()
{
    delete m_notifier;
    openConnections().erase(m_display);
    XCloseDisplay(m_display);
}

int X11Connection::checkedRequests(const std::function<void()>& requests)
{
    // Errors of earlier requests must not count against these.
    XSync(m_display, False);
    m_firstError = 0;
    requests();
    XSync(m_display, False);
    const int error = m_firstError;
    m_firstError = 0;
    return error;
}

void X11Connection::noteError(int errorCode)
{
    if (m_firstError == 0)
        m_firstError = errorCode;
}

void X11Connection::dispatchEvents()
{
    if (m_dispatching)
        return;
    m_dispatching = true;
    while (!m_disposed && XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        // A copy, because the handler may dispose of this connection.
        if (const EventHandler handler = m_handler)
            handler(event);
    }
    m_dispatching = false;
    if (m_disposed)
        deleteLater();
}

} // namespace vellomar::platform
