/*
 * Mimics a hot-key system. A nonzero scripted status fails install or register with that status
 * and changes nothing. On success, install stores the handler and register records the
 * registration, handing back references that count up from 100.
 */
#include "support/FakeHotKeyRegistrar.h"

namespace vellomar::test {

int FakeHotKeyRegistrar::installPressedHandler(PressedHandler handler, Reference& handlerReference)
{
    ++installCalls;
    if (installStatus != 0)
        return installStatus;
    m_handler = std::move(handler);
    handlerReference = 1;
    return 0;
}

int FakeHotKeyRegistrar::registerHotKey(quint16 keyCode, quint32 modifiers, platform::HotKeyId id,
                                        Reference& hotKeyReference)
{
    if (registerStatus != 0)
        return registerStatus;
    registrations.push_back({keyCode, modifiers, id});
    hotKeyReference = m_next++;
    registered = hotKeyReference;
    return 0;
}

void FakeHotKeyRegistrar::unregisterHotKey(Reference hotKeyReference)
{
    unregistered.push_back(hotKeyReference);
    // Only the reference held now is cleared; unregistering an older one is still recorded.
    if (registered == hotKeyReference)
        registered.reset();
}

} // namespace vellomar::test
