#pragma once

#include <QString>
#include <QtGlobal>

namespace vellomar::platform {

// One key press that the input lock lets through to our own password prompt while the
// prompt is up (the lock's grabs keep the keyboard away from every window, the prompt too).
struct TypedKey {
    quint16 keyCode = 0; // virtual key code (Return 36, keypad Enter 76, Delete 51, Escape 53, ...)
    quint64 flags = 0;   // modifier flags (shift 0x20000, control 0x40000, option 0x80000, command 0x100000)
    QString text;        // the characters the key produces in the current layout, if any
};

// Receives the typing that passes the input lock. Implemented by the password prompt.
class TypingReceiver {
public:
    virtual ~TypingReceiver() = default;
    virtual void receiveTypedKey(const TypedKey& key) = 0;
};

} // namespace vellomar::platform
