#pragma once

#include <QtGlobal>

namespace vellomar::platform {

// Input event type numbers. The alarm's event masks have one bit per number, so every
// back end translates its own events into these.
namespace InputEventType {
constexpr quint32 leftMouseDown = 1;
constexpr quint32 leftMouseUp = 2;
constexpr quint32 rightMouseDown = 3;
constexpr quint32 rightMouseUp = 4;
constexpr quint32 mouseMoved = 5;
constexpr quint32 leftMouseDragged = 6;
constexpr quint32 rightMouseDragged = 7;
constexpr quint32 keyDown = 10;
constexpr quint32 keyUp = 11;
constexpr quint32 flagsChanged = 12;
constexpr quint32 systemDefined = 14;
constexpr quint32 rotate = 18;
constexpr quint32 beginGesture = 19;
constexpr quint32 endGesture = 20;
constexpr quint32 scrollWheel = 22;
constexpr quint32 tabletPointer = 23;
constexpr quint32 tabletProximity = 24;
constexpr quint32 otherMouseDown = 25;
constexpr quint32 otherMouseUp = 26;
constexpr quint32 otherMouseDragged = 27;
constexpr quint32 gesture = 29;
constexpr quint32 magnify = 30;
constexpr quint32 swipe = 31;
constexpr quint32 smartMagnify = 32;
constexpr quint32 pressure = 34;
// Counts as input: the tap lost its hold on input for a moment (another program broke its
// connection) and took it again; whatever came meanwhile went unseen.
constexpr quint32 tapInterrupted = 0xFFFFFFFD;
// Not input: a tap's back end lost its hold on input (a slow callback, or another program
// took it) and the tap has to switch itself on again.
constexpr quint32 tapDisabledByTimeout = 0xFFFFFFFE;
constexpr quint32 tapDisabledByUserInput = 0xFFFFFFFF;
} // namespace InputEventType

// Modifier flags of key events (Alt is option, Super is command).
namespace ModifierFlag {
constexpr quint64 shift = 0x20000;
constexpr quint64 control = 0x40000;
constexpr quint64 option = 0x80000;
constexpr quint64 command = 0x100000;
} // namespace ModifierFlag

// Virtual key codes are those of the ANSI layout, by key position: A 0, D 2, Return 36,
// Delete (backspace) 51, Escape 53, keypad Enter 76, ...
namespace VirtualKey {
constexpr quint16 a = 0;
constexpr quint16 d = 2;
constexpr quint16 returnKey = 36;
constexpr quint16 deleteKey = 51;
constexpr quint16 escape = 53;
constexpr quint16 keypadEnter = 76;
// A key with no place on the ANSI layout.
constexpr quint16 unknown = 0xFFFF;
} // namespace VirtualKey

} // namespace vellomar::platform
