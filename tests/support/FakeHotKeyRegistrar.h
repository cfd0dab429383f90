#pragma once

#include "platform/HotKeyRegistrar.h"

#include <optional>
#include <vector>

namespace vellomar::test {

// Hot keys without a system: scripted statuses, recorded calls, and presses on demand.
class FakeHotKeyRegistrar : public platform::HotKeyRegistrar {
public:
    struct Registration {
        quint16 keyCode;
        quint32 modifiers;
        platform::HotKeyId id;
    };

    int installStatus = 0;
    int registerStatus = 0;
    int installCalls = 0;
    std::vector<Registration> registrations; // every granted registration, in order
    std::vector<Reference> unregistered;
    std::optional<Reference> registered; // the hot key held now

    int installPressedHandler(PressedHandler handler, Reference& handlerReference) override;
    int registerHotKey(quint16 keyCode, quint32 modifiers, platform::HotKeyId id,
                       Reference& hotKeyReference) override;
    void unregisterHotKey(Reference hotKeyReference) override;

    bool hasHandler() const { return bool(m_handler); }
    // Runs the installed handler as the system does for a press; answers its status.
    int press() const { return m_handler(); }

private:
    PressedHandler m_handler;
    Reference m_next = 100;
};

} // namespace vellomar::test
