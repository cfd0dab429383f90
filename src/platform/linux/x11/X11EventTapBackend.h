#pragma once

#include "platform/Clock.h"
#include "platform/EventTapBackend.h"

#include <QByteArray>

#include <chrono>

namespace vellomar::platform {

// How often a blocking tap tries again to take input that another program holds.
struct X11GrabRetry {
    std::chrono::milliseconds interval{100};
};

// Event taps on X11, each on a dedicated X connection read on the Qt main loop:
// a listening tap takes XInput2 raw events on the root window; a blocking tap holds active
// keyboard and pointer grabs on the root window while switched on.
class X11EventTapBackend final : public EventTapBackend {
public:
    // An empty display name means $DISPLAY. Grab retries wait on `clock`.
    explicit X11EventTapBackend(Clock& clock, QByteArray displayName = {}, X11GrabRetry grabRetry = {});

    std::unique_ptr<EventTapPort> createTap(TapKind kind, quint64 mask, Callback callback) override;
    void setTypingReceiver(TypingReceiver* receiver) override { m_typingReceiver = receiver; }
    TypingReceiver* typingReceiver() const { return m_typingReceiver; }

    // While a blocking tap holds the input, it takes every event before anyone else: the
    // listening taps report nothing, although the server still sends them raw events.
    bool isInputHeld() const { return m_inputHolders > 0; }
    void noteInputHeld(bool held) { m_inputHolders += held ? 1 : -1; }

private:
    Clock& m_clock;
    QByteArray m_displayName;
    X11GrabRetry m_grabRetry;
    TypingReceiver* m_typingReceiver = nullptr;
    int m_inputHolders = 0;
};

} // namespace vellomar::platform
