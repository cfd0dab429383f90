#include "support/TestXClient.h"

#include <X11/Xlib.h>

namespace vellomar::test {

namespace {

int trappedError = 0;

int trapError(Display*, XErrorEvent* error)
{
    trappedError = error->error_code;
    return 0;
}

// Runs requests with errors trapped; answers the X error code (0 for none).
template <typename Requests> int trapped(Display* display, Requests requests)
{
    XSync(display, False);
    trappedError = 0;
    const XErrorHandler previous = XSetErrorHandler(trapError);
    requests();
    XSync(display, False);
    XSetErrorHandler(previous);
    return trappedError;
}

} // namespace

TestXClient::TestXClient(const QString& display)
{
    m_display = XOpenDisplay(display.toLocal8Bit().constData());
    if (!m_display)
        return;
    const int screen = DefaultScreen(m_display);
    m_window =
        XCreateSimpleWindow(m_display, RootWindow(m_display, screen), 0, 0, DisplayWidth(m_display, screen),
                            DisplayHeight(m_display, screen), 0, 0, 0);
    XSelectInput(m_display, m_window,
                 KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask);
}

TestXClient::~TestXClient()
{
    if (m_display)
        XCloseDisplay(m_display);
}

void TestXClient::showFocusedWindow()
{
    XMapRaised(m_display, m_window);
    XSync(m_display, False);
    XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
    XWarpPointer(m_display, None, m_window, 0, 0, 0, 0, 10, 10);
    // What this caused does not count.
    receivedInputEvents();
    m_received = 0;
}

int TestXClient::receivedInputEvents()
{
    XSync(m_display, False);
    while (XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        switch (event.type) {
        case KeyPress:
        case KeyRelease:
        case ButtonPress:
        case ButtonRelease:
        case MotionNotify:
            ++m_received;
            break;
        default:
            break;
        }
    }
    return m_received;
}

bool TestXClient::hasFocus() const
{
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(m_display, &focus, &revert);
    return focus == m_window;
}

int stackingIndex(Display* display, unsigned long window)
{
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
    int index = -1;
    for (unsigned i = 0; i < count; ++i) {
        if (children[i] == window)
            index = int(i);
    }
    XFree(children);
    return index;
}

bool TestXClient::grabKeyboard()
{
    return XGrabKeyboard(m_display, DefaultRootWindow(m_display), False, GrabModeAsync, GrabModeAsync,
                         CurrentTime) == GrabSuccess;
}

bool TestXClient::grabPointer()
{
    return XGrabPointer(m_display, DefaultRootWindow(m_display), False, ButtonPressMask, GrabModeAsync,
                        GrabModeAsync, None, None, CurrentTime) == GrabSuccess;
}

void TestXClient::ungrab()
{
    XUngrabKeyboard(m_display, CurrentTime);
    XUngrabPointer(m_display, CurrentTime);
    XSync(m_display, False);
}

bool TestXClient::grabKey(const char* keysymName, unsigned modifiers)
{
    const KeyCode keycode = XKeysymToKeycode(m_display, XStringToKeysym(keysymName));
    return trapped(m_display, [&] {
               XGrabKey(m_display, keycode, modifiers, DefaultRootWindow(m_display), False, GrabModeAsync,
                        GrabModeAsync);
           }) == 0;
}

void TestXClient::ungrabKey(const char* keysymName, unsigned modifiers)
{
    const KeyCode keycode = XKeysymToKeycode(m_display, XStringToKeysym(keysymName));
    XUngrabKey(m_display, keycode, modifiers, DefaultRootWindow(m_display));
    XSync(m_display, False);
}

} // namespace vellomar::test
