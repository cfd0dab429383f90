#pragma once

#include "platform/Clock.h"
#include "platform/EventTapBackend.h"

#include <QtGlobal>

#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>

namespace vellomar {

// One event tap of the system: listening (observe only) for the input trigger, blocking
// (swallows input) for the input lock. Reports input at most once per `debounce` and every
// key-down. Main thread only.
class EventTap {
public:
    enum class Mode { listen, block };
    using InputCallback = std::function<void()>;
    using KeyDownCallback = std::function<void(quint16 keyCode, quint64 flags)>;

    // lastReport's value when nothing has been reported yet, so the next input reports at once.
    static constexpr double distantPast = -std::numeric_limits<double>::infinity();

    // One bit per event type number; numbers of 64 and above add nothing.
    static quint64 makeMask(std::initializer_list<quint32> types);
    static quint64 listenMask();
    static quint64 blockMask();

    EventTap(Mode mode, quint64 mask, double debounce, platform::EventTapBackend& backend,
             platform::Clock& clock);

    Mode mode() const { return m_mode; }
    quint64 mask() const { return m_mask; }
    double debounce() const { return m_debounce; }
    bool isLive() const { return bool(m_tap); }

    // Monotonic seconds of the last report.
    double lastReport() const { return m_lastReport; }
    void setLastReport(double monotonicSeconds) { m_lastReport = monotonicSeconds; }
    // While true, a blocking tap lets plain typing through (the password prompt is up).
    bool passesTyping() const { return m_passesTyping; }
    void setPassesTyping(bool passes) { m_passesTyping = passes; }

    // Installs the callbacks and creates the tap if needed; false when the system refuses it.
    bool start(bool enabled, InputCallback onInput, KeyDownCallback onKeyDown);
    // Destroys the tap and drops the callbacks.
    void stop();
    // Switches a live tap on or off.
    void setEnabled(bool on);
    // Calls `callback` once the live tap holds all the input it takes; at once without a live tap.
    void whenHoldingInput(std::function<void()> callback);

    // What the system calls for each event; answers whether to swallow it.
    bool tapCallback(const platform::TapEvent& event);
    // Reports the event and answers whether to swallow it. The key code is present for
    // key-downs only; plain means neither control nor command is held.
    bool handle(quint32 type, std::optional<quint64> keyCode, quint64 flags, bool plain);

private:
    Mode m_mode;
    quint64 m_mask;
    double m_debounce;
    platform::EventTapBackend& m_backend;
    platform::Clock& m_clock;
    std::unique_ptr<platform::EventTapPort> m_tap;
    InputCallback m_onInput;
    KeyDownCallback m_onKeyDown;
    double m_lastReport = distantPast;
    bool m_passesTyping = false;
};

} // namespace vellomar
