/*
 * Registers the global arm hot key through the registrar and keeps the on/off choice in user
 * defaults, where no stored value means on. The press handler is installed once and kept, while
 * the hot key itself is registered and unregistered as the choice changes. A press reaches the
 * callback given to install().
 */
#include "alarm/ArmShortcut.h"

#include "platform/Logger.h"

namespace vellomar {

namespace {
const platform::Logger log(QStringLiteral("shortcut"));
} // namespace

const QString ArmShortcut::enabledKey = QStringLiteral("armShortcutEnabled");

ArmShortcut::ArmShortcut(platform::UserDefaults& defaults, platform::HotKeyRegistrar& registrar,
                         QObject* parent)
    : QObject(parent), m_defaults(defaults), m_registrar(registrar),
      m_isEnabled(defaults.boolValue(enabledKey).value_or(true))
{
}

void ArmShortcut::install(std::function<void()> onPress)
{
    m_onPress = std::move(onPress);
    if (m_isEnabled)
        registerHotKey();
}

// The choice is stored even when it is unchanged; setIsEnabled emits a signal only on a change.
void ArmShortcut::setEnabled(bool on)
{
    setIsEnabled(on);
    m_defaults.setBool(enabledKey, on);
    if (on)
        registerHotKey();
    else
        unregisterHotKey();
}

// Does nothing if already registered. If installing the handler fails, it returns without changing
// isUnavailable.
void ArmShortcut::registerHotKey()
{
    if (m_hotKey)
        return;
    if (!m_handler) {
        platform::HotKeyRegistrar::Reference handler = 0;
        const int status =
            m_registrar.installPressedHandler([this] { return hotKeyEventHandler(this); }, handler);
        if (status != 0) {
            log.error("hot key handler not installed: %d", status);
            return;
        }
        m_handler = handler;
    }

    platform::HotKeyRegistrar::Reference hotKey = 0;
    const int status = m_registrar.registerHotKey(keyCode, modifiers, hotKeyId, hotKey);
    if (status == 0)
        m_hotKey = hotKey;
    // A refusal sets the unavailable flag and a success clears it.
    setIsUnavailable(status != 0);
    if (status != 0) {
        m_hotKey.reset();
        log.error("⌃⌥⌘A not registered: %d", status);
    }
}

void ArmShortcut::unregisterHotKey()
{
    if (m_hotKey)
        m_registrar.unregisterHotKey(*m_hotKey);
    m_hotKey.reset();
    // Switching the shortcut off clears the refused flag.
    setIsUnavailable(false);
}

// A null shortcut yields eventNotHandledErr; any other press is forwarded and reported as handled.
int ArmShortcut::hotKeyEventHandler(ArmShortcut* shortcut)
{
    if (!shortcut)
        return eventNotHandledErr;
    shortcut->firePress();
    return noErr;
}

void ArmShortcut::firePress()
{
    if (m_onPress)
        m_onPress();
}

void ArmShortcut::setIsEnabled(bool enabled)
{
    if (m_isEnabled == enabled)
        return;
    m_isEnabled = enabled;
    emit isEnabledChanged();
}

void ArmShortcut::setIsUnavailable(bool unavailable)
{
    if (m_isUnavailable == unavailable)
        return;
    m_isUnavailable = unavailable;
    emit isUnavailableChanged();
}

} // namespace vellomar
