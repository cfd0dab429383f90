#pragma once

#include <QString>
#include <QtGlobal>

#include <array>
#include <optional>

typedef struct _XDisplay Display;
typedef union _XEvent XEvent;

namespace vellomar::platform {

// Translates X key events into virtual key codes and modifier flags, for one connection.
// Key codes go by key position (X keycodes are evdev scan codes plus 8 on Linux), as virtual
// key codes do; modifiers follow the server's modifier mapping (Alt is option, Super command).
class X11Keyboard {
public:
    explicit X11Keyboard(Display* display);

    // Re-reads the modifier mapping (after a MappingNotify).
    void refresh();

    // VirtualKey::unknown for a key with no place on the ANSI layout.
    static quint16 virtualKeyCode(unsigned xKeycode);
    static std::optional<unsigned> xKeycode(quint16 virtualKeyCode);

    // The ModifierFlag bits of an X modifier state.
    quint64 flags(unsigned state) const;
    // The X modifier mask of HotKeyModifier bits.
    unsigned xModifiers(quint32 hotKeyModifiers) const;
    // Whether the server's modifier mapping has every one of the HotKeyModifier bits (a layout
    // may have no Alt or no Super at all).
    bool hasModifiers(quint32 hotKeyModifiers) const;
    unsigned numLockMask() const { return m_numLockMask; }

    // Modifier keys (Shift, Control, Alt, Super, Caps Lock, ...) make flags-changed events,
    // not key-downs; their own flag (possibly none) is given by modifierFlag().
    bool isModifierKey(unsigned xKeycode) const;
    quint64 modifierFlag(unsigned xKeycode) const;

    // The characters a key press produces in the current layout.
    static QString text(XEvent& keyEvent);

private:
    Display* m_display;
    unsigned m_altMask = 0;
    unsigned m_superMask = 0;
    unsigned m_numLockMask = 0;
    // Per keycode: 0 for an ordinary key, else the modifier's flag with bit 0 set.
    std::array<quint64, 256> m_modifierKeys{};
};

} // namespace vellomar::platform
