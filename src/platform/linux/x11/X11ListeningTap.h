#pragma once

#include "platform/EventTapBackend.h"
#include "platform/linux/x11/X11Connection.h"
#include "platform/linux/x11/X11EventTapBackend.h"
#include "platform/linux/x11/X11Keyboard.h"

#include <map>
#include <optional>

namespace vellomar::platform {

// A listening tap: XInput2 raw events on the root window, which the server sends whichever
// window has the focus and whoever grabs the devices. Never affects delivery. Silent while a
// blocking tap of the same back end holds the input. When another program kills its X
// connection, it connects again and reports the interruption.
class X11ListeningTap final : public EventTapPort {
public:
    // Nothing without XInput 2.2.
    static std::unique_ptr<X11ListeningTap> create(std::unique_ptr<X11Connection> connection, quint64 mask,
                                                   EventTapBackend::Callback callback,
                                                   const X11EventTapBackend& backend);
    ~X11ListeningTap() override;

    void setEnabled(bool on) override;

private:
    X11ListeningTap(std::unique_ptr<X11Connection> connection, int opcode, quint64 mask,
                    EventTapBackend::Callback callback, const X11EventTapBackend& backend);
    void handleReconnect();
    void handleEvent(XEvent& event);
    std::optional<TapEvent> translate(int rawEventType, int detail);
    quint64 heldFlags() const;

    std::unique_ptr<X11Connection> m_connection;
    X11Keyboard m_keyboard;
    int m_opcode;
    quint64 m_mask;
    EventTapBackend::Callback m_callback;
    const X11EventTapBackend& m_backend;
    // Raw events carry no modifier state, so the tap keeps its own.
    std::map<unsigned, quint64> m_heldModifierKeys;
    unsigned m_heldButtons = 0;
    bool m_enabled = false;
};

} // namespace vellomar::platform
