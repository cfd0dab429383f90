#pragma once

#include "platform/HotKeyRegistrar.h"
#include "platform/linux/x11/X11Connection.h"
#include "platform/linux/x11/X11Keyboard.h"

#include <QByteArray>

#include <map>
#include <memory>
#include <set>

namespace vellomar::platform {

// Hot keys as passive key grabs on the root window, on a dedicated X connection. Each
// combination is grabbed also with Num Lock and Caps Lock held, so that those locks do not
// disable it. Statuses are X error codes (BadAccess: another client has the combination).
class X11HotKeyRegistrar final : public HotKeyRegistrar {
public:
    // The status when no X display can be opened.
    static constexpr int noDisplay = -1;

    // An empty display name means $DISPLAY.
    explicit X11HotKeyRegistrar(QByteArray displayName = {});
    ~X11HotKeyRegistrar() override;

    int installPressedHandler(PressedHandler handler, Reference& handlerReference) override;
    int registerHotKey(quint16 keyCode, quint32 modifiers, HotKeyId id, Reference& hotKeyReference) override;
    void unregisterHotKey(Reference hotKeyReference) override;

private:
    struct Grab {
        unsigned keycode;
        unsigned modifiers;
    };

    unsigned lockCombinations(unsigned index) const;
    // Passive grabs of the combination with each lock; the X error code of a refusal.
    int grabKey(const Grab& grab);
    void prepareConnection();
    void handleReconnect();
    void handleEvent(XEvent& event);

    QByteArray m_displayName;
    std::unique_ptr<X11Connection> m_connection;
    std::unique_ptr<X11Keyboard> m_keyboard;
    PressedHandler m_handler;
    std::map<Reference, Grab> m_grabs;
    Reference m_nextReference = 1;
    // Keys held down, so that a held combination fires once and not on every repeat.
    std::set<unsigned> m_keysDown;
};

} // namespace vellomar::platform
