/*
 * Hot keys are passive root-window key grabs on one X connection, which the first
 * installPressedHandler() opens and every later call needs. Each grab is kept by its reference, so
 * unregisterHotKey() can release it and a reconnect can grab it again with a rebuilt keyboard.
 * handleEvent() fires the one pressed handler once per press of a recorded combination.
 */
#include "platform/linux/x11/X11HotKeyRegistrar.h"

#include "platform/Logger.h"

#include <X11/XKBlib.h>

namespace vellomar::platform {

namespace {
const Logger log(QStringLiteral("app"));
} // namespace

X11HotKeyRegistrar::X11HotKeyRegistrar(QByteArray displayName) : m_displayName(std::move(displayName)) {}

X11HotKeyRegistrar::~X11HotKeyRegistrar()
{
    // The handlers are cleared first, so a connection whose deletion dispose() defers calls
    // nothing on this registrar.
    if (m_connection) {
        m_connection->setEventHandler(nullptr);
        m_connection->setReconnectHandler(nullptr);
        X11Connection::dispose(std::move(m_connection));
    }
}

int X11HotKeyRegistrar::installPressedHandler(PressedHandler handler, Reference& handlerReference)
{
    if (!m_connection) {
        m_connection = X11Connection::open(m_displayName);
        if (!m_connection)
            return noDisplay;
        prepareConnection();
        m_connection->setEventHandler([this](XEvent& event) { handleEvent(event); });
        m_connection->setReconnectHandler([this] { handleReconnect(); });
    }
    // A later call only replaces the handler, and the reference is always 1.
    m_handler = std::move(handler);
    handlerReference = 1;
    return 0;
}

int X11HotKeyRegistrar::registerHotKey(quint16 keyCode, quint32 modifiers, HotKeyId,
                                       Reference& hotKeyReference)
{
    if (!m_connection)
        return noDisplay;
    const auto keycode = X11Keyboard::xKeycode(keyCode);
    // A modifier the keyboard lacks would leave a weaker combination, taken from other programs.
    if (!keycode || !m_keyboard->hasModifiers(modifiers))
        return BadValue;
    const Grab grab{*keycode, m_keyboard->xModifiers(modifiers)};
    if (const int error = grabKey(grab))
        return error;
    hotKeyReference = m_nextReference++;
    m_grabs[hotKeyReference] = grab;
    return 0;
}

int X11HotKeyRegistrar::grabKey(const Grab& grab)
{
    Display* display = m_connection->display();
    const ::Window root = m_connection->root();
    // checkedRequests() syncs after all four grabs and answers the first refusal, such as
    // BadAccess.
    const int error = m_connection->checkedRequests([&] {
        for (unsigned index = 0; index < 4; ++index)
            XGrabKey(display, int(grab.keycode), grab.modifiers | lockCombinations(index), root, False,
                     GrabModeAsync, GrabModeAsync);
    });
    if (error != 0) {
        // Release the variants that were granted before the refused one.
        for (unsigned index = 0; index < 4; ++index)
            XUngrabKey(display, int(grab.keycode), grab.modifiers | lockCombinations(index), root);
        // The ungrabs are not waited for, so the flush sends them now.
        XFlush(display);
    }
    return error;
}

void X11HotKeyRegistrar::prepareConnection()
{
    // A new X11Keyboard is made for the new display, and held keys are forgotten so that a stale
    // entry cannot swallow a press.
    m_keyboard = std::make_unique<X11Keyboard>(m_connection->display());
    XkbSetDetectableAutoRepeat(m_connection->display(), True, nullptr);
    m_keysDown.clear();
}

void X11HotKeyRegistrar::handleReconnect()
{
    log.error("arm shortcut: its X connection was closed by another program; connected again");
    prepareConnection();
    // A combination refused here stays in m_grabs, so it can still be unregistered.
    for (const auto& [reference, grab] : m_grabs) {
        if (grabKey(grab) != 0)
            log.error("arm shortcut: another program took the combination meanwhile");
    }
}

void X11HotKeyRegistrar::unregisterHotKey(Reference hotKeyReference)
{
    const auto found = m_grabs.find(hotKeyReference);
    if (found == m_grabs.end() || !m_connection)
        return;
    const Grab grab = found->second;
    m_grabs.erase(found);
    // Waited for, so that the combination is free for others when this returns.
    m_connection->checkedRequests([&] {
        for (unsigned index = 0; index < 4; ++index)
            XUngrabKey(m_connection->display(), int(grab.keycode), grab.modifiers | lockCombinations(index),
                       m_connection->root());
    });
}

// 0: no lock, 1: Caps Lock, 2: Num Lock, 3: both.
unsigned X11HotKeyRegistrar::lockCombinations(unsigned index) const
{
    // Example: index 3 gives LockMask plus the Num Lock mask. With no Num Lock key that mask is 0,
    // so indices 2 and 3 repeat 0 and 1.
    return (index & 1 ? LockMask : 0) | (index & 2 ? m_keyboard->numLockMask() : 0);
}

void X11HotKeyRegistrar::handleEvent(XEvent& event)
{
    if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.xmapping);
        m_keyboard->refresh();
        return;
    }
    if (event.type == KeyRelease) {
        m_keysDown.erase(event.xkey.keycode);
        return;
    }
    // With detectable auto-repeat, a repeat is a press without a release, so its key is already in
    // m_keysDown and the press is dropped.
    if (event.type != KeyPress || !m_keysDown.insert(event.xkey.keycode).second)
        return;
    // With Caps Lock on, Control+key arrives as ControlMask|LockMask and still equals a grab made
    // with ControlMask.
    const unsigned modifiers = event.xkey.state & ~(LockMask | m_keyboard->numLockMask());
    for (const auto& [reference, grab] : m_grabs) {
        if (grab.keycode == event.xkey.keycode && grab.modifiers == modifiers) {
            if (const PressedHandler handler = m_handler)
                handler();
            return;
        }
    }
}

} // namespace vellomar::platform
