#include "platform/linux/x11/X11Connection.h"

#include "platform/Logger.h"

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

const Logger log(QStringLiteral("app"));

XErrorHandler previousErrorHandler = nullptr;
XIOErrorHandler previousIOErrorHandler = nullptr;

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

// Xlib's own handler ends the process when a connection breaks; ours go on to noteLost().
int passLostConnection(Display* display)
{
    if (openConnections().contains(display))
        return 0;
    return previousIOErrorHandler ? previousIOErrorHandler(display) : 0;
}

void keepRunning(Display*, void* connection)
{
    static_cast<X11Connection*>(connection)->noteLost();
}

} // namespace

std::unique_ptr<X11Connection> X11Connection::open(const QByteArray& displayName)
{
    Display* display = XOpenDisplay(displayName.isEmpty() ? nullptr : displayName.constData());
    if (!display)
        return nullptr;
    static const bool handlersInstalled = [] {
        previousErrorHandler = XSetErrorHandler(recordError);
        previousIOErrorHandler = XSetIOErrorHandler(passLostConnection);
        return true;
    }();
    Q_UNUSED(handlersInstalled);
    return std::unique_ptr<X11Connection>(new X11Connection(display, displayName));
}

void X11Connection::dispose(std::unique_ptr<X11Connection> connection)
{
    if (!connection || !connection->m_inHandler)
        return; // deleted here
    connection->m_disposed = true;
    connection->m_handler = nullptr;
    connection->m_reconnectHandler = nullptr;
    connection->m_notifier->setEnabled(false);
    connection.release(); // deleted by runHandler() once the handler returns
}

void X11Connection::flushApplicationConnection()
{
    if (auto* application = applicationConnection()) {
        if (Display* display = application->display())
            XFlush(display);
    }
}

QNativeInterface::QX11Application* X11Connection::applicationConnection()
{
    // Checked: a program without a display runs a plain QCoreApplication.
    auto* guiApplication = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    return guiApplication ? guiApplication->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
}

X11Connection::X11Connection(Display* display, QByteArray displayName) : m_displayName(std::move(displayName))
{
    attach(display);
    // Xlib may already have read events off the socket while waiting for a reply; those sit
    // in its queue and would not wake the notifier.
    if (auto* dispatcher = QAbstractEventDispatcher::instance()) {
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
            if (!m_disposed && !m_lost && XQLength(m_display) > 0)
                dispatchEvents();
        });
    }
}

X11Connection::~X11Connection()
{
    detach();
}

void X11Connection::attach(Display* display)
{
    m_display = display;
    m_root = DefaultRootWindow(display);
    m_lost = false;
    openConnections()[m_display] = this;
    XSetIOErrorExitHandler(m_display, keepRunning, this);
    m_notifier = new QSocketNotifier(ConnectionNumber(m_display), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &X11Connection::dispatchEvents);
}

void X11Connection::detach()
{
    delete std::exchange(m_notifier, nullptr);
    openConnections().erase(m_display);
    XCloseDisplay(std::exchange(m_display, nullptr));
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

void X11Connection::noteLost()
{
    if (m_lost)
        return;
    m_lost = true;
    m_notifier->setEnabled(false);
    // Not from inside Xlib, which is still in the call that found the connection broken.
    QMetaObject::invokeMethod(this, &X11Connection::reconnect, Qt::QueuedConnection);
}

void X11Connection::dispatchEvents()
{
    if (m_inHandler)
        return;
    runHandler([this] {
        while (!m_disposed && !m_lost && XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
            // A copy, because the handler may dispose of this connection.
            if (const EventHandler handler = m_handler)
                handler(event);
        }
    });
}

void X11Connection::reconnect()
{
    if (m_disposed)
        return;
    Display* display = XOpenDisplay(m_displayName.isEmpty() ? nullptr : m_displayName.constData());
    if (!display) {
        log.error("X connection lost, and the display cannot be reached again");
        return;
    }
    detach();
    attach(display);
    if (const auto handler = m_reconnectHandler)
        runHandler(handler);
}

void X11Connection::runHandler(const std::function<void()>& handler)
{
    m_inHandler = true;
    handler();
    m_inHandler = false;
    if (m_disposed)
        deleteLater();
}

} // namespace vellomar::platform
