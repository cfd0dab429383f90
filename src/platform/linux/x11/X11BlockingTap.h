#pragma once

#include "platform/EventTapBackend.h"
#include "platform/linux/x11/X11Connection.h"
#include "platform/linux/x11/X11EventTapBackend.h"
#include "platform/linux/x11/X11Keyboard.h"
#include "platform/linux/x11/X11SlaveDeviceGrab.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vellomar::platform {

// A blocking tap: while switched on it holds active keyboard and pointer grabs on the root
// window, and XInput2 grabs on every slave device, so every key and pointer event comes to
// this tap and to no other client. What the callback does not swallow is a key press let
// through to the typing receiver. When another program kills its X connection, it connects
// again, takes the input again and reports the interruption.
class X11BlockingTap final : public EventTapPort {
public:
    // The tap starts switched off.
    static std::unique_ptr<X11BlockingTap> create(std::unique_ptr<X11Connection> connection, quint64 mask,
                                                  EventTapBackend::Callback callback,
                                                  X11EventTapBackend& backend, Clock& clock,
                                                  X11GrabRetry retry);
    ~X11BlockingTap() override;

    void setEnabled(bool on) override;
    void whenHoldingInput(std::function<void()> callback) override;

private:
    X11BlockingTap(std::unique_ptr<X11Connection> connection, quint64 mask,
                   EventTapBackend::Callback callback, X11EventTapBackend& backend, Clock& clock,
                   X11GrabRetry retry);
    void prepareConnection();
    void handleReconnect();
    bool grab();
    void grabOrRetry();
    void noteRefused(const std::vector<std::string>& devices);
    void noteHoldingAll();
    void ungrab();
    void setHoldsInput(bool holds);
    void handleEvent(XEvent& event);
    void handleDeviceEvent(XEvent& event);
    bool isLossOfGrab(const XEvent& event) const;
    void handleKey(XEvent& event);
    void deliver(const TapEvent& event);

    std::unique_ptr<X11Connection> m_connection;
    X11Keyboard m_keyboard;
    X11SlaveDeviceGrab m_slaves;
    quint64 m_mask;
    EventTapBackend::Callback m_callback;
    X11EventTapBackend& m_backend;
    bool m_enabled = false;
    bool m_holdsInput = false;
    // The last try took every grab, the slave devices' too, and none has been lost since.
    bool m_holdsAll = false;
    std::function<void()> m_whenHoldingAll;
    // The request number of the last grab: ungrab notices older than it are our own releases.
    unsigned long m_grabSerial = 0;
    // A refused grab has been logged since the lock last held everything.
    bool m_refusalLogged = false;
    Clock& m_clock;
    X11GrabRetry m_retry;
    std::optional<quint64> m_retryTimer;
};

} // namespace vellomar::platform
