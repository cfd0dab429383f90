#pragma once

#include "platform/EventTapBackend.h"

#include <vector>

namespace vellomar::test {

// Event taps without a system: records what the taps are asked and lets a test send events
// through a live tap as the system would.
class FakeEventTapBackend : public platform::EventTapBackend {
public:
    class Port : public platform::EventTapPort {
    public:
        Port(FakeEventTapBackend& backend, TapKind kind, quint64 mask, Callback callback);
        ~Port() override;
        void setEnabled(bool on) override;

        const TapKind kind;
        const quint64 mask;
        bool isEnabled = false;
        std::vector<bool> enabledCalls;

    private:
        friend class FakeEventTapBackend;
        FakeEventTapBackend& m_backend;
        Callback m_callback;
    };

    // The system refuses taps of this kind.
    bool refusesListening = false;
    bool refusesBlocking = false;
    int tapsCreated = 0;
    platform::TypingReceiver* typingReceiver = nullptr;

    std::unique_ptr<platform::EventTapPort> createTap(TapKind kind, quint64 mask, Callback callback) override;
    void setTypingReceiver(platform::TypingReceiver* receiver) override { typingReceiver = receiver; }

    // The live tap of that kind, if any.
    Port* port(TapKind kind) const;
    std::size_t livePorts() const { return m_ports.size(); }
    // Sends an event through the live tap of that kind; answers whether it was swallowed.
    bool send(TapKind kind, const platform::TapEvent& event);

private:
    std::vector<Port*> m_ports;
};

} // namespace vellomar::test
