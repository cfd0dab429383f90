#pragma once

#include "platform/HotKeyRegistrar.h"
#include "platform/UserDefaults.h"

#include <QObject>

#include <functional>
#include <optional>

namespace vellomar {

// The global arm shortcut Control+Alt+Super+A, and the owner's on/off choice for it.
// Main thread only; both properties notify only when their value changes.
class ArmShortcut : public QObject {
    Q_OBJECT
public:
    static constexpr quint16 keyCode = 0; // A
    static constexpr quint32 modifiers = platform::HotKeyModifier::control |
                                         platform::HotKeyModifier::option | platform::HotKeyModifier::command;
    static constexpr platform::HotKeyId hotKeyId{platform::fourCharCode("Vlmr"), 1};
    static constexpr int noErr = 0;
    static constexpr int eventNotHandledErr = -9874;
    static const QString enabledKey;

    ArmShortcut(platform::UserDefaults& defaults, platform::HotKeyRegistrar& registrar,
                QObject* parent = nullptr);

    bool isEnabled() const { return m_isEnabled; }
    // The last registration was refused (typically another program holds the combination).
    bool isUnavailable() const { return m_isUnavailable; }

    // Stores the press callback and registers the hot key if the shortcut is enabled.
    void install(std::function<void()> onPress);
    // The panel's switch: stores the choice, then registers or unregisters.
    void setEnabled(bool on);

    void registerHotKey();
    void unregisterHotKey();

    // The handler of hot-key presses, with the shortcut as its user data.
    static int hotKeyEventHandler(ArmShortcut* shortcut);
    void firePress();

signals:
    void isEnabledChanged();
    void isUnavailableChanged();

private:
    void setIsEnabled(bool enabled);
    void setIsUnavailable(bool unavailable);

    platform::UserDefaults& m_defaults;
    platform::HotKeyRegistrar& m_registrar;
    bool m_isEnabled;
    bool m_isUnavailable = false;
    std::function<void()> m_onPress;
    std::optional<platform::HotKeyRegistrar::Reference> m_hotKey;
    std::optional<platform::HotKeyRegistrar::Reference> m_handler;
};

} // namespace vellomar
