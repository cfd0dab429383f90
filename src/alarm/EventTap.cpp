/*
 * Wraps one system event tap created through EventTapBackend. start creates the tap with a
 * callback into tapCallback. tapCallback reduces each event to its type, key code, flags and a
 * plain flag, and passes them to handle. handle re-enables a tap the system switched off, reports
 * input through onInput no more often than the debounce allows, reports every key-down through
 * onKeyDown, and answers whether the event is swallowed. The tap's callback captures this object,
 * so the tap is owned here and destroyed by stop.
 */
#include "alarm/EventTap.h"

#include "platform/InputEvent.h"

namespace vellomar {

namespace {
namespace Type = platform::InputEventType;
namespace Flag = platform::ModifierFlag;
} // namespace

quint64 EventTap::makeMask(std::initializer_list<quint32> types)
{
    // Each type number sets its own bit: types 1 and 10 give 0x402. A number of 64 or more would
    // shift past the word, so it is skipped.
    quint64 mask = 0;
    for (const quint32 type : types) {
        if (type < 64)
            mask |= quint64(1) << type;
    }
    return mask;
}

quint64 EventTap::listenMask()
{
    // Built once per process. The listen tap needs only presses, movement and scrolling to notice
    // input. The block mask also takes releases and tablet, gesture and system-defined events, so
    // those can be swallowed as well.
    static const quint64 mask = makeMask(
        {Type::keyDown, Type::flagsChanged, Type::leftMouseDown, Type::rightMouseDown, Type::otherMouseDown,
         Type::mouseMoved, Type::leftMouseDragged, Type::rightMouseDragged, Type::scrollWheel});
    return mask;
}

quint64 EventTap::blockMask()
{
    static const quint64 mask = makeMask({Type::keyDown,
                                          Type::keyUp,
                                          Type::flagsChanged,
                                          Type::leftMouseDown,
                                          Type::leftMouseUp,
                                          Type::rightMouseDown,
                                          Type::rightMouseUp,
                                          Type::otherMouseDown,
                                          Type::otherMouseUp,
                                          Type::mouseMoved,
                                          Type::leftMouseDragged,
                                          Type::rightMouseDragged,
                                          Type::otherMouseDragged,
                                          Type::scrollWheel,
                                          Type::tabletPointer,
                                          Type::tabletProximity,
                                          Type::systemDefined,
                                          Type::rotate,
                                          Type::beginGesture,
                                          Type::endGesture,
                                          Type::gesture,
                                          Type::magnify,
                                          Type::swipe,
                                          Type::smartMagnify,
                                          Type::pressure});
    return mask;
}

EventTap::EventTap(Mode mode, quint64 mask, double debounce, platform::EventTapBackend& backend,
                   platform::Clock& clock)
    : m_mode(mode), m_mask(mask), m_debounce(debounce), m_backend(backend), m_clock(clock)
{
}

bool EventTap::start(bool enabled, InputCallback onInput, KeyDownCallback onKeyDown)
{
    // A repeated start keeps the existing tap and only swaps the callbacks and the enabled state;
    // the debounce restarts only when the tap is being enabled.
    if (m_tap) {
        m_onInput = std::move(onInput);
        m_onKeyDown = std::move(onKeyDown);
        m_tap->setEnabled(enabled);
        if (enabled)
            m_lastReport = distantPast;
        return true;
    }

    const auto kind = m_mode == Mode::listen ? platform::EventTapBackend::TapKind::listenOnly
                                             : platform::EventTapBackend::TapKind::blocking;
    // The callback captures this, so the tap must not outlive this object; keeping it in m_tap
    // ties its life to this object and to stop.
    auto tap = m_backend.createTap(kind, m_mask,
                                   [this](const platform::TapEvent& event) { return tapCallback(event); });
    if (!tap)
        return false;

    tap->setEnabled(enabled);
    m_tap = std::move(tap);
    m_onInput = std::move(onInput);
    m_onKeyDown = std::move(onKeyDown);
    m_lastReport = distantPast;
    return true;
}

void EventTap::stop()
{
    if (m_tap)
        m_tap->setEnabled(false);
    // Disabled first, then released. The callbacks are cleared, so a later handle reports nothing
    // until start installs new ones.
    m_tap.reset();
    m_onInput = nullptr;
    m_onKeyDown = nullptr;
}

void EventTap::setEnabled(bool on)
{
    if (m_tap)
        m_tap->setEnabled(on);
}

void EventTap::whenHoldingInput(std::function<void()> callback)
{
    if (m_tap)
        m_tap->whenHoldingInput(std::move(callback));
    else
        callback();
}

bool EventTap::tapCallback(const platform::TapEvent& event)
{
    std::optional<quint64> keyCode;
    quint64 flags = 0;
    bool plain = false;
    // Only keyboard events carry flags. For mouse, scroll and other events plain stays false, so a
    // blocking tap swallows them even while passesTyping is set. flagsChanged sets flags but no
    // key code, so modifier changes never reach onKeyDown.
    if (event.type == Type::keyDown || event.type == Type::keyUp || event.type == Type::flagsChanged) {
        flags = event.flags;
        plain = (flags & (Flag::control | Flag::command)) == 0;
        if (event.type == Type::keyDown)
            keyCode = event.keyCode;
    }
    return handle(event.type, keyCode, flags, plain);
}

bool EventTap::handle(quint32 type, std::optional<quint64> keyCode, quint64 flags, bool plain)
{
    // Turning the tap straight back on keeps it in force after the system switches it off. These
    // events are never reported as input.
    if (type == Type::tapDisabledByTimeout || type == Type::tapDisabledByUserInput) {
        if (m_tap)
            m_tap->setEnabled(true);
        return false;
    }

    const double now = m_clock.monotonicSeconds();
    // With a debounce of 1.0 and a last report at 10.2, input at 11.0 is not reported; input at
    // 11.3 is, and it moves the mark. distantPast makes the first input after start always report.
    if (now - m_lastReport >= m_debounce) {
        m_lastReport = now;
        // A copy, because the callback may stop this tap and so drop the original.
        if (const InputCallback onInput = m_onInput)
            onInput();
    }

    if (keyCode) {
        // Key-downs bypass the debounce, so every key of a typed code arrives. The callback is
        // copied for the same reason as above, and the key code is cut to its low 16 bits.
        if (const KeyDownCallback onKeyDown = m_onKeyDown)
            onKeyDown(quint16(*keyCode & 0xFFFF), flags);
    }

    // A listening tap never swallows. A blocking tap swallows everything except plain key events
    // while passesTyping is on, so a key combination with control or command stays blocked even
    // then.
    return m_mode == Mode::block && !(plain && m_passesTyping);
}

} // namespace vellomar
