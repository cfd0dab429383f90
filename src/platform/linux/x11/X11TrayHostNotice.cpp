#include "platform/linux/x11/X11TrayHostNotice.h"

#include "platform/linux/x11/X11Connection.h"

#include <QCoreApplication>
#include <QtGui/qguiapplication_platform.h>

#include <cstdlib>

#include <X11/Xlib.h>
#include <xcb/xcb.h>

namespace vellomar::platform {

namespace {

quint32 internAtom(xcb_connection_t* connection, const QByteArray& name)
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, false, name.size(), name.constData());
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const quint32 atom = reply ? reply->atom : 0;
    std::free(reply);
    return atom;
}

} // namespace

X11TrayHostNotice::X11TrayHostNotice()
{
    auto* x11 = X11Connection::applicationConnection();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return;
    const int screen = x11->display() ? DefaultScreen(x11->display()) : 0;
    m_manager = internAtom(connection, QByteArrayLiteral("MANAGER"));
    m_traySelection =
        internAtom(connection, QByteArrayLiteral("_NET_SYSTEM_TRAY_S") + QByteArray::number(screen));
    QCoreApplication::instance()->installNativeEventFilter(this);
}

X11TrayHostNotice::~X11TrayHostNotice()
{
    if (m_manager && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

void X11TrayHostNotice::setCallback(std::function<void()> callback)
{
    m_callback = std::move(callback);
}

bool X11TrayHostNotice::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
        return false;
    const auto* announcement = static_cast<const xcb_client_message_event_t*>(message);
    if (announcement->type != m_manager || announcement->format != 32 ||
        announcement->data.data32[1] != m_traySelection)
        return false;
    // The toolkit docks its icons when it handles the message, after this filter: tell once it has.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_callback)
                m_callback();
        },
        Qt::QueuedConnection);
    return false;
}

} // namespace vellomar::platform
