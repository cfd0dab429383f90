/*
 * Holds the keyboard, the pointer and every slave input device with X grabs on a connection of its
 * own, and passes input to a callback filtered by a bitmask of event types. setEnabled starts or
 * drops the grabs. A refused grab is retried on a clock timer until everything is held, and then a
 * callback waiting in whenHoldingInput runs. setHoldsInput reports held input to the backend.
 * Focus and crossing notices on the root window reveal grabs the server broke, and a reconnect
 * grabs again and reports an interrupted tap. Several paths copy the callback before calling it,
 * because it may destroy the tap.
 */
#include "platform/linux/x11/X11BlockingTap.h"

#include "platform/InputEvent.h"
#include "platform/Logger.h"
#include "platform/linux/x11/X11PointerEvents.h"

#include <QStringList>

#include <utility>

#include <X11/XKBlib.h>

namespace vellomar::platform {

namespace {

const Logger log(QStringLiteral("app"));

constexpr unsigned pointerEvents = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;

// Turns the core state bits for buttons 1 to 3 into the bit set that motionEventType reads; other
// buttons are left out.
unsigned heldButtons(unsigned state)
{
    unsigned held = 0;
    if (state & Button1Mask)
        held |= heldButtonBit(1);
    if (state & Button2Mask)
        held |= heldButtonBit(2);
    if (state & Button3Mask)
        held |= heldButtonBit(3);
    return held;
}

} // namespace

std::unique_ptr<X11BlockingTap> X11BlockingTap::create(std::unique_ptr<X11Connection> connection,
                                                       quint64 mask, EventTapBackend::Callback callback,
                                                       X11EventTapBackend& backend, Clock& clock,
                                                       X11GrabRetry retry)
{
    return std::unique_ptr<X11BlockingTap>(
        new X11BlockingTap(std::move(connection), mask, std::move(callback), backend, clock, retry));
}

X11BlockingTap::X11BlockingTap(std::unique_ptr<X11Connection> connection, quint64 mask,
                               EventTapBackend::Callback callback, X11EventTapBackend& backend, Clock& clock,
                               X11GrabRetry retry)
    : m_connection(std::move(connection)), m_keyboard(m_connection->display()),
      m_slaves(m_connection->display(), m_connection->root()), m_mask(mask), m_callback(std::move(callback)),
      m_backend(backend), m_clock(clock), m_retry(retry)
{
    prepareConnection();
    m_connection->setEventHandler([this](XEvent& event) { handleEvent(event); });
    m_connection->setReconnectHandler([this] { handleReconnect(); });
}

void X11BlockingTap::prepareConnection()
{
    Display* display = m_connection->display();
    // Held keys repeat as key-downs only, without a key-up before each.
    XkbSetDetectableAutoRepeat(display, True, nullptr);
    // The focus and crossing notices on the root window tell when the server broke our grabs.
    XSelectInput(display, m_connection->root(), FocusChangeMask | EnterWindowMask | LeaveWindowMask);
}

void X11BlockingTap::handleReconnect()
{
    log.error("input lock: its X connection was closed by another program; connected again");
    // Rebuilt on the new display, since the old helpers were tied to the closed connection.
    m_keyboard = X11Keyboard(m_connection->display());
    m_slaves = X11SlaveDeviceGrab(m_connection->display(), m_connection->root());
    prepareConnection();
    // The server released the grabs with the old connection.
    setHoldsInput(false);
    m_holdsAll = false;
    m_refusalLogged = false;
    // A disabled tap stays ungrabbed after reconnecting and sends no interrupted notice.
    if (!m_enabled)
        return;
    // A pending retry is cancelled, so that only one chain of grab attempts runs on the new
    // connection.
    if (m_retryTimer)
        m_clock.cancelTimer(*std::exchange(m_retryTimer, std::nullopt));
    grabOrRetry();
    // Whatever came meanwhile went to other programs unseen.
    deliver(TapEvent{InputEventType::tapInterrupted});
}

X11BlockingTap::~X11BlockingTap()
{
    // The timer is cancelled first so that no retry fires into a destroyed tap, and the grabs are
    // released while the connection is still open.
    if (m_retryTimer)
        m_clock.cancelTimer(*m_retryTimer);
    ungrab();
    m_connection->setEventHandler(nullptr);
    m_connection->setReconnectHandler(nullptr);
    X11Connection::dispose(std::move(m_connection));
}

void X11BlockingTap::setEnabled(bool on)
{
    m_enabled = on;
    if (!on) {
        // A callback waiting in whenHoldingInput is dropped and will not run after a later enable.
        m_whenHoldingAll = nullptr;
        if (m_retryTimer)
            m_clock.cancelTimer(*std::exchange(m_retryTimer, std::nullopt));
        ungrab();
        return;
    }
    // While a retry is pending, its timer makes the next attempt, so no second chain is started.
    if (!m_retryTimer)
        grabOrRetry();
}

void X11BlockingTap::whenHoldingInput(std::function<void()> callback)
{
    // Runs the callback at once if everything is already held; otherwise it replaces any callback
    // still waiting and runs after the next full grab.
    if (m_enabled && m_holdsAll)
        callback();
    else
        m_whenHoldingAll = std::move(callback);
}

void X11BlockingTap::grabOrRetry()
{
    // The timer that fired is forgotten first, so no retry counts as pending while this attempt
    // runs.
    m_retryTimer.reset();
    // A popup of our own may just have released its grab in a request still buffered.
    X11Connection::flushApplicationConnection();
    // A timer that fires after a disable does nothing.
    if (!m_enabled)
        return;
    if (grab()) {
        noteHoldingAll();
        return;
    }
    // Another client holds the keyboard, the pointer (our own arm shortcut while its keys are
    // down, a menu) or a slave device: try again shortly, without holding up the event loop.
    const double seconds = std::chrono::duration<double>(m_retry.interval).count();
    // The clock takes seconds, so an interval of 250 ms becomes 0.25.
    m_retryTimer = m_clock.startTimer(seconds, [this] { grabOrRetry(); });
}

bool X11BlockingTap::grab()
{
    Display* display = m_connection->display();
    const ::Window root = m_connection->root();
    // The serial of the first grab request; isLossOfGrab ignores root notices older than this,
    // since they predate these grabs.
    const unsigned long serial = NextRequest(display);
    m_holdsAll = false;
    // The names the server gives the core devices.
    if (XGrabKeyboard(display, root, False, GrabModeAsync, GrabModeAsync, CurrentTime) != GrabSuccess) {
        noteRefused({"Virtual core keyboard"});
        return false;
    }
    if (XGrabPointer(display, root, False, pointerEvents, GrabModeAsync, GrabModeAsync, None, None,
                     CurrentTime) != GrabSuccess) {
        // The keyboard is let go when the pointer is refused, so the core devices are never left
        // half grabbed.
        XUngrabKeyboard(display, CurrentTime);
        XFlush(display);
        noteRefused({"Virtual core pointer"});
        return false;
    }
    // Once both core devices are held, input counts as held even if a slave device refuses below;
    // the attempt still fails and a retry follows with the core grabs kept.
    m_grabSerial = serial;
    setHoldsInput(true);
    const std::vector<std::string> refusedSlaves = m_slaves.grab();
    if (!refusedSlaves.empty()) {
        noteRefused(refusedSlaves);
        return false;
    }
    return true;
}

void X11BlockingTap::noteRefused(const std::vector<std::string>& devices)
{
    // One refusal is logged per run of retries; a full grab, an ungrab or a reconnect clears the
    // flag.
    if (m_refusalLogged)
        return;
    m_refusalLogged = true;
    QStringList names;
    for (const std::string& device : devices)
        names << QString::fromStdString(device);
    log.error("input lock: another program holds an input device (%{public}s); trying again",
              names.join(QStringLiteral(", ")));
}

void X11BlockingTap::noteHoldingAll()
{
    m_holdsAll = true;
    m_refusalLogged = false;
    // Last: the callback may destroy this tap.
    if (auto callback = std::exchange(m_whenHoldingAll, nullptr))
        callback();
}

void X11BlockingTap::ungrab()
{
    Display* display = m_connection->display();
    m_slaves.ungrab();
    m_holdsAll = false;
    m_refusalLogged = false;
    XUngrabPointer(display, CurrentTime);
    XUngrabKeyboard(display, CurrentTime);
    XFlush(display);
    setHoldsInput(false);
}

void X11BlockingTap::setHoldsInput(bool holds)
{
    // The backend hears only changes, never repeats.
    if (m_holdsInput == holds)
        return;
    m_holdsInput = holds;
    m_backend.noteInputHeld(holds);
}

void X11BlockingTap::handleEvent(XEvent& event)
{
    switch (event.type) {
    case KeyPress:
    case KeyRelease:
        handleKey(event);
        return;
    case ButtonPress:
    case ButtonRelease:
        // A button that buttonEventType does not map produces no event.
        if (const auto type = buttonEventType(int(event.xbutton.button), event.type == ButtonPress))
            deliver(TapEvent{*type});
        return;
    case MotionNotify:
        deliver(TapEvent{motionEventType(heldButtons(event.xmotion.state))});
        return;
    case FocusOut:
    case EnterNotify:
    case LeaveNotify:
        // Only a grab ended under the tap disables it, not ordinary focus changes; the tap stays
        // enabled, and no retry is started here.
        if (isLossOfGrab(event)) {
            setHoldsInput(false);
            m_holdsAll = false;
            deliver(TapEvent{InputEventType::tapDisabledByUserInput});
        }
        return;
    case MappingNotify:
        // Xlib's keymap cache is refreshed first, then the keyboard helper's own tables.
        XRefreshKeyboardMapping(&event.xmapping);
        m_keyboard.refresh();
        return;
    case GenericEvent:
        handleDeviceEvent(event);
        return;
    default:
        return;
    }
}

void X11BlockingTap::handleDeviceEvent(XEvent& event)
{
    XEvent core;
    // The slave-device helper either turns the event into a core event, which is handled as if it
    // came directly, or reports a newly added device.
    switch (m_slaves.read(event, core)) {
    case X11SlaveDeviceGrab::Reading::coreEvent:
        handleEvent(core);
        return;
    case X11SlaveDeviceGrab::Reading::deviceAdded:
        // A keyboard or mouse plugged in while the lock holds is held at once.
        if (m_holdsInput && !m_retryTimer)
            grabOrRetry();
        return;
    case X11SlaveDeviceGrab::Reading::other:
        return;
    }
}

bool X11BlockingTap::isLossOfGrab(const XEvent& event) const
{
    // Counts only notices on the root window whose serial is at or after the latest grab request,
    // and only while the tap is enabled.
    if (!m_enabled || event.xany.window != m_connection->root() || event.xany.serial < m_grabSerial)
        return false;
    const int mode = event.type == FocusOut ? event.xfocus.mode : event.xcrossing.mode;
    return mode == NotifyUngrab;
}

void X11BlockingTap::handleKey(XEvent& keyEvent)
{
    XKeyEvent& event = keyEvent.xkey;
    const bool press = event.type == KeyPress;
    // Flags come from the modifier state before this event. For a modifier key, its own flag is
    // added on press and removed on release, so flagsChanged carries the state after the change.
    quint64 flags = m_keyboard.flags(event.state);
    quint32 type = press ? InputEventType::keyDown : InputEventType::keyUp;
    if (m_keyboard.isModifierKey(event.keycode)) {
        type = InputEventType::flagsChanged;
        const quint64 own = m_keyboard.modifierFlag(event.keycode);
        flags = press ? flags | own : flags & ~own;
    }
    const TapEvent tapEvent{type, X11Keyboard::virtualKeyCode(event.keycode), flags};
    // The mask has one bit per event type: type 10 passes only if bit 10 is set. Types from 64
    // upward cannot fit a 64-bit mask and are dropped.
    if (type >= 64 || !(m_mask & (quint64(1) << type)))
        return;

    // Everything the callback may need afterwards is taken now: it may destroy this tap.
    const TypedKey typed{quint16(tapEvent.keyCode), flags, press ? X11Keyboard::text(keyEvent) : QString()};
    const X11EventTapBackend& backend = m_backend;
    const EventTapBackend::Callback callback = m_callback;
    // The callback reports whether it swallowed the event. An unswallowed key-down goes as typed
    // text to the backend's typing receiver, if there is one, using only the copies taken above.
    const bool swallowed = callback(tapEvent);
    if (!swallowed && type == InputEventType::keyDown) {
        if (TypingReceiver* receiver = backend.typingReceiver())
            receiver->receiveTypedKey(typed);
    }
}

void X11BlockingTap::deliver(const TapEvent& event)
{
    // Unlike in handleKey, event types of 64 and above pass this check and are delivered.
    if (event.type < 64 && !(m_mask & (quint64(1) << event.type)))
        return;
    const EventTapBackend::Callback callback = m_callback;
    callback(event);
}

} // namespace vellomar::platform
