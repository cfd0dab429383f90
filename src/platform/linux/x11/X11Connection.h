#pragma once

#include <QByteArray>
#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;
typedef struct _XDisplay Display;
typedef union _XEvent XEvent;

namespace vellomar::platform {

// A dedicated connection to the X server whose events are read on the Qt main loop.
// X errors on it never end the process: they are recorded and answered by checkedRequests().
// Main thread only.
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

    ~X11Connection() override;

    Display* display() const { return m_display; }
    unsigned long root() const { return m_root; }

    void setEventHandler(EventHandler handler) { m_handler = std::move(handler); }

    // Runs `requests`, waits until the server has handled them and answers the first X error
    // code they raised (0 for none).
    int checkedRequests(const std::function<void()>& requests);

    void noteError(int errorCode);

private:
    explicit X11Connection(Display* display);
    void dispatchEvents();

    Display* m_display;
    unsigned long m_root;
    QSocketNotifier* m_notifier;
    EventHandler m_handler;
    int m_firstError = 0;
    bool m_dispatching = false;
    bool m_disposed = false;
};

} // namespace vellomar::platform
