#pragma once

#include "platform/TypingReceiver.h"

#include <QtGlobal>

#include <functional>
#include <memory>

namespace vellomar::platform {

// One input event as a tap receives it: the type number (InputEventType), and for key and
// flags-changed events the virtual key code and the modifier flags.
struct TapEvent {
    quint32 type = 0;
    quint64 keyCode = 0;
    quint64 flags = 0;
};

// A live tap; destroying it removes the tap.
class EventTapPort {
public:
    virtual ~EventTapPort() = default;
    // A blocking tap holds input only while switched on. Switching on while on takes the
    // hold again (after the back end reported losing it).
    virtual void setEnabled(bool on) = 0;
    // Calls `callback` once the tap, switched on, holds all the input it takes: at once when it
    // does already, later when another program holds a device for now. Switching the tap off
    // drops a callback still waiting. Taps that hold at once, listening ones too, call it at once.
    virtual void whenHoldingInput(std::function<void()> callback) { callback(); }
};

// Creates the system's event taps: a listening tap sees input without affecting it, a
// blocking tap takes all keyboard and pointer input for itself.
class EventTapBackend {
public:
    enum class TapKind { listenOnly, blocking };
    // Called on the main thread for each event whose type is in the mask, and for the
    // tap-disabled notifications. Answers true to swallow the event (blocking taps only).
    using Callback = std::function<bool(const TapEvent&)>;

    virtual ~EventTapBackend() = default;

    // Nothing when the system refuses the tap.
    virtual std::unique_ptr<EventTapPort> createTap(TapKind kind, quint64 mask, Callback callback) = 0;

    // Where a blocking tap delivers the key presses it lets through: our own password prompt,
    // since the tap keeps the keyboard from every window. Not owned; null drops them.
    virtual void setTypingReceiver(TypingReceiver* receiver) = 0;
};

} // namespace vellomar::platform
