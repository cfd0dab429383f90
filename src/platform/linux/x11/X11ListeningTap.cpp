#include "platform/linux/x11/X11ListeningTap.h"

#include "platform/InputEvent.h"
#include "platform/Logger.h"
#include "platform/linux/x11/X11PointerEvents.h"

#include <X11/extensions/XInput2.h>

namespace vellomar::platform {

namespace {

const Logger log(QStringLiteral("app"));

// The XInput opcode, when the server has 2.2: from 2.1 on, raw events reach every client that
// selects them, also during grabs.
std::optional<int> rawEventsOpcode(Display* display)
{
    int opcode = 0;
    int firstEvent = 0;
    int firstError = 0;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &firstEvent, &firstError))
        return std::nullopt;
    int major = 2;
    int minor = 2;
    if (XIQueryVersion(display, &major, &minor) != Success || major * 100 + minor < 202)
        return std::nullopt;
    return opcode;
}

} // namespace

std::unique_ptr<X11ListeningTap> X11ListeningTap::create(std::unique_ptr<X11Connection> connection,
                                                         quint64 mask, EventTapBackend::Callback callback,
                                                         const X11EventTapBackend& backend)
{
    const std::optional<int> opcode = rawEventsOpcode(connection->display());
    if (!opcode)
        return nullptr;
    return std::unique_ptr<X11ListeningTap>(
        new X11ListeningTap(std::move(connection), *opcode, mask, std::move(callback), backend));
}

X11ListeningTap::X11ListeningTap(std::unique_ptr<X11Connection> connection, int opcode, quint64 mask,
                                 EventTapBackend::Callback callback, const X11EventTapBackend& backend)
    : m_connection(std::move(connection)), m_keyboard(m_connection->display()), m_opcode(opcode),
      m_mask(mask), m_callback(std::move(callback)), m_backend(backend)
{
    m_connection->setEventHandler([this](XEvent& event) { handleEvent(event); });
    m_connection->setReconnectHandler([this] { handleReconnect(); });
}

X11ListeningTap::~X11ListeningTap()
{
    m_connection->setEventHandler(nullptr);
    m_connection->setReconnectHandler(nullptr);
    X11Connection::dispose(std::move(m_connection));
}

void X11ListeningTap::setEnabled(bool on)
{
    m_enabled = on;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    if (on) {
        XISetMask(bits, XI_RawKeyPress);
        XISetMask(bits, XI_RawKeyRelease);
        XISetMask(bits, XI_RawButtonPress);
        XISetMask(bits, XI_RawButtonRelease);
        XISetMask(bits, XI_RawMotion);
    }
    XIEventMask eventMask{XIAllMasterDevices, sizeof bits, bits};
    XISelectEvents(m_connection->display(), m_connection->root(), &eventMask, 1);
    XFlush(m_connection->display());
    if (!on) {
        m_heldModifierKeys.clear();
        m_heldButtons = 0;
    }
}

void X11ListeningTap::handleReconnect()
{
    log.error("input trigger: its X connection was closed by another program; connected again");
    m_keyboard = X11Keyboard(m_connection->display());
    m_opcode = rawEventsOpcode(m_connection->display()).value_or(-1);
    setEnabled(m_enabled);
    if (!m_enabled || m_backend.isInputHeld())
        return;
    // Whatever came meanwhile went unseen.
    const EventTapBackend::Callback callback = m_callback;
    callback(TapEvent{InputEventType::tapInterrupted});
}

void X11ListeningTap::handleEvent(XEvent& event)
{
    Display* display = m_connection->display();
    if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.xmapping);
        m_keyboard.refresh();
        return;
    }
    XGenericEventCookie* cookie = &event.xcookie;
    if (event.type != GenericEvent || cookie->extension != m_opcode || !XGetEventData(display, cookie))
        return;
    const std::optional<TapEvent> tapEvent =
        translate(cookie->evtype, static_cast<const XIRawEvent*>(cookie->data)->detail);
    XFreeEventData(display, cookie);
    // Translated all the same, so that the held keys and buttons stay known.
    if (!tapEvent || tapEvent->type >= 64 || !(m_mask & (quint64(1) << tapEvent->type)) ||
        m_backend.isInputHeld())
        return;
    // Last: the callback may destroy this tap.
    const EventTapBackend::Callback callback = m_callback;
    callback(*tapEvent);
}

std::optional<TapEvent> X11ListeningTap::translate(int rawEventType, int detail)
{
    const auto keycode = unsigned(detail);
    switch (rawEventType) {
    case XI_RawKeyPress:
        if (m_keyboard.isModifierKey(keycode)) {
            m_heldModifierKeys[keycode] = m_keyboard.modifierFlag(keycode);
            return TapEvent{InputEventType::flagsChanged, X11Keyboard::virtualKeyCode(keycode), heldFlags()};
        }
        return TapEvent{InputEventType::keyDown, X11Keyboard::virtualKeyCode(keycode), heldFlags()};
    case XI_RawKeyRelease:
        if (m_keyboard.isModifierKey(keycode)) {
            m_heldModifierKeys.erase(keycode);
            return TapEvent{InputEventType::flagsChanged, X11Keyboard::virtualKeyCode(keycode), heldFlags()};
        }
        return TapEvent{InputEventType::keyUp, X11Keyboard::virtualKeyCode(keycode), heldFlags()};
    case XI_RawButtonPress:
    case XI_RawButtonRelease: {
        const bool press = rawEventType == XI_RawButtonPress;
        if (press)
            m_heldButtons |= heldButtonBit(detail);
        else
            m_heldButtons &= ~heldButtonBit(detail);
        if (const auto type = buttonEventType(detail, press))
            return TapEvent{*type};
        return std::nullopt;
    }
    case XI_RawMotion:
        return TapEvent{motionEventType(m_heldButtons)};
    default:
        return std::nullopt;
    }
}

quint64 X11ListeningTap::heldFlags() const
{
    quint64 flags = 0;
    for (const auto& [keycode, flag] : m_heldModifierKeys)
        flags |= flag;
    return flags;
}

} // namespace vellomar::platform
