#pragma once

#include "platform/InputAccess.h"

#include <QByteArray>

namespace vellomar::platform {

// Input access in an X11 session: listening needs XInput2 (raw events on the root window),
// swallowing input needs the right to grab the keyboard and the pointer, which an X server
// gives every client of its session. Under Xwayland the compositor keeps both: raw events
// and grabs reach only the input meant for X clients, so a Wayland session has neither, and
// neither has a session without a display. Each check opens a short connection of its own
// and grabs nothing.
class X11SessionProbe final : public InputAccess {
public:
    // The display of this session (DISPLAY), empty when there is none.
    static QByteArray sessionDisplay();

    // `displayName` as DISPLAY spells it; empty: no display.
    explicit X11SessionProbe(QByteArray displayName);

    bool canListenToInput() const override;
    bool canGrabInput() const override;

private:
    struct Session {
        bool isX11 = false; // a display that is not Xwayland
        bool hasXInput2 = false;
    };
    Session probe() const;

    QByteArray m_displayName;
};

} // namespace vellomar::platform
