#pragma once

#include <QByteArray>
#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;
namespace QNativeInterface {
struct QX11Application;
}
typedef struct _XDisplay Display;
typedef union _XEvent XEvent;

namespace vellomar::platform {

// A dedicated connection to the X server whose events are read on the Qt main loop.
// X errors on it never end the process: they are recorded and answered by checkedRequests().
// Neither does its loss (another client killed it): it connects again on the main loop and
// tells its owner, who has to select and grab anew. Main thread only.
class X11Connection : public QObject {
    Q_OBJECT
public:
    using EventHandler = std::function<void(XEvent&)>;

    // Nothing when the display cannot be opened. An empty name means $DISPLAY.
    static std::unique_ptr<X11Connection> open(const QByteArray& displayName);
    // Deletes the connection now, or once the event being handled is done when called from
    // inside the event handler.
    static void dispose(std::unique_ptr<X11Connection> connection);
    // Sends what the application's own (Qt) connection has buffered, such as the release of a
    // popup's grab, so that the server sees it before our next request.
    static void flushApplicationConnection();
    // The application's own (Qt) connection to the X server; null in a program without a
    // display (a plain QCoreApplication) or on another windowing system.
    static QNativeInterface::QX11Application* applicationConnection();

    ~X11Connection() override;

    Display* display() const { return m_display; }
    unsigned long root() const { return m_root; }

    void setEventHandler(EventHandler handler) { m_handler = std::move(handler); }
    // Called on the main loop once a new connection to the display took the place of a lost
    // one: display() and root() are new, and nothing selected or grabbed before holds.
    void setReconnectHandler(std::function<void()> handler) { m_reconnectHandler = std::move(handler); }

    // Runs `requests`, waits until the server has handled them and answers the first X error
    // code they raised (0 for none).
    int checkedRequests(const std::function<void()>& requests);

    void noteError(int errorCode);
    // From inside Xlib, when the server closed the connection.
    void noteLost();

private:
    X11Connection(Display* display, QByteArray displayName);
    void attach(Display* display);
    void detach();
    void dispatchEvents();
    void reconnect();
    // Runs a handler that may dispose of this connection.
    void runHandler(const std::function<void()>& handler);

    QByteArray m_displayName;
    Display* m_display = nullptr;
    unsigned long m_root = 0;
    QSocketNotifier* m_notifier = nullptr;
    EventHandler m_handler;
    std::function<void()> m_reconnectHandler;
    int m_firstError = 0;
    bool m_inHandler = false;
    bool m_disposed = false;
    bool m_lost = false;
};

} // namespace vellomar::platform
