/*
 * A raw Xlib client that tests use to observe how another program uses the X server. It owns one
 * full-screen window and counts the input events that reach it. It tries core and XInput2 grabs to
 * learn whether the keyboard and pointer are free. It lists or kills other clients through the
 * X-Resource extension. Most calls end with XSync so that their effect, and any error, has reached
 * the server before the caller checks. Requests whose failure must be seen go through trapped(),
 * which swaps in a recording error handler.
 */
#include "support/TestXClient.h"

#include <algorithm>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XRes.h>

namespace vellomar::test {

namespace {

// Global because Xlib's error handler receives no user data; holds the code of the latest trapped
// error.
int trappedError = 0;

// Returning normally replaces Xlib's default handler, which would end the process on the error.
int trapError(Display*, XErrorEvent* error)
{
    trappedError = error->error_code;
    return 0;
}

// Runs requests with errors trapped; answers the X error code (0 for none).
template <typename Requests> int trapped(Display* display, Requests requests)
{
    // The first XSync delivers errors of earlier requests to the old handler, so only errors
    // caused by `requests` are recorded; the second makes them arrive while the trap is still
    // installed.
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
    // When the display cannot be opened, m_display stays null and no window is made.
    m_display = XOpenDisplay(display.toLocal8Bit().constData());
    if (!m_display)
        return;
    const int screen = DefaultScreen(m_display);
    // The window covers the whole screen, so the warped pointer and synthetic clicks land on it
    // wherever they are aimed.
    m_window =
        XCreateSimpleWindow(m_display, RootWindow(m_display, screen), 0, 0, DisplayWidth(m_display, screen),
                            DisplayHeight(m_display, screen), 0, 0, 0);
    // These are the core events that receivedInputEvents() counts.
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
    // The window must be viewable before XSetInputFocus, which fails otherwise; the sync ensures
    // that it is mapped first.
    XSync(m_display, False);
    XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
    XWarpPointer(m_display, None, m_window, 0, 0, 0, 0, 10, 10);
    // What this caused does not count.
    receivedInputEvents();
    m_received = 0;
}

int TestXClient::receivedInputEvents()
{
    // The sync makes the server send events for every request so far, so that XPending sees them
    // all.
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
        case GenericEvent:
            // XInput2 events arrive as GenericEvent; only presses and releases from the extension
            // whose opcode grabSlaveDevices() recorded are counted.
            if (event.xcookie.extension == m_xiOpcode &&
                (event.xcookie.evtype == XI_KeyPress || event.xcookie.evtype == XI_KeyRelease ||
                 event.xcookie.evtype == XI_ButtonPress || event.xcookie.evtype == XI_ButtonRelease))
                ++m_receivedDevice;
            break;
        default:
            break;
        }
    }
    return m_received;
}

int TestXClient::grabSlaveDevices()
{
    // Announces support for XInput 2.2; the version query must come before other XInput2 requests.
    int firstEvent = 0, firstError = 0, major = 2, minor = 2;
    if (!XQueryExtension(m_display, "XInputExtension", &m_xiOpcode, &firstEvent, &firstError) ||
        XIQueryVersion(m_display, &major, &minor) != Success)
        return 0;
    // The mask selects the four XInput2 event types that receivedInputEvents() counts.
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    for (const int type : {XI_KeyPress, XI_KeyRelease, XI_ButtonPress, XI_ButtonRelease})
        XISetMask(bits, type);
    XIEventMask mask{XIAllDevices, sizeof bits, bits};
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(m_display, XIAllDevices, &count);
    for (int i = 0; i < count; ++i) {
        const int use = devices[i].use;
        // Only slave devices are grabbed. A device that another client already holds is skipped,
        // so the return counts successful grabs only, e.g. 2 when one of three slaves is held.
        if ((use == XISlaveKeyboard || use == XISlavePointer) &&
            XIGrabDevice(m_display, devices[i].deviceid, DefaultRootWindow(m_display), CurrentTime, None,
                         XIGrabModeAsync, XIGrabModeAsync, False, &mask) == Success)
            m_grabbedSlaves.push_back(devices[i].deviceid);
    }
    XIFreeDeviceInfo(devices);
    XSync(m_display, False);
    return int(m_grabbedSlaves.size());
}

bool TestXClient::addMasterDevices(const char* name)
{
    // Asks for a new master pair with send_core and enable set; trapped() turns a rejected request
    // into false.
    XIAddMasterInfo add{XIAddMaster, const_cast<char*>(name), True, True};
    XIAnyHierarchyChangeInfo change;
    change.add = add;
    return trapped(m_display, [&] { XIChangeHierarchy(m_display, &change, 1); }) == 0;
}

void TestXClient::ungrabSlaveDevices()
{
    for (const int device : m_grabbedSlaves)
        XIUngrabDevice(m_display, device, CurrentTime);
    m_grabbedSlaves.clear();
    XSync(m_display, False);
}

int TestXClient::receivedDeviceEvents()
{
    // Draining updates both counters; this one answers only the XInput2 count.
    receivedInputEvents();
    return m_receivedDevice;
}

bool TestXClient::hasFocus() const
{
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(m_display, &focus, &revert);
    // True only when focus is exactly this window, not one of its children or PointerRoot.
    return focus == m_window;
}

// XQueryTree lists the root's children from bottom to top, so a larger index means higher in the
// stack; -1 when the window is not a direct child of the root.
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
    // A core grab succeeds only when no other client holds it; any other status, such as
    // AlreadyGrabbed, gives false.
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
    // The keysym name, e.g. "F12", is turned into a keycode through the server's current keymap.
    const KeyCode keycode = XKeysymToKeycode(m_display, XStringToKeysym(keysymName));
    // A passive grab that conflicts with another client's comes back as an asynchronous BadAccess
    // error, not as a return value, so only trapping shows it.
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

std::vector<unsigned long> TestXClient::connectedClients(Clients which)
{
    // The X-Resource extension names resource types by atom, and windows are counted under the
    // WINDOW atom.
    const Atom windowType = XInternAtom(m_display, "WINDOW", False);
    const auto ownsWindows = [&](unsigned long client) {
        int count = 0;
        XResType* types = nullptr;
        bool owns = false;
        if (XResQueryClientResources(m_display, client, &count, &types)) {
            for (int i = 0; i < count; ++i)
                owns = owns || (types[i].resource_type == windowType && types[i].count > 0);
            XFree(types);
        }
        return owns;
    };
    int count = 0;
    XResClient* clients = nullptr;
    std::vector<unsigned long> bases;
    if (XResQueryClients(m_display, &count, &clients)) {
        for (int i = 0; i < count; ++i) {
            // With `all` every client is kept; otherwise a client is kept when owning windows
            // matches the kind asked for, so withWindows keeps owners and the other value keeps
            // clients without windows.
            if (which == Clients::all ||
                ownsWindows(clients[i].resource_base) == (which == Clients::withWindows))
                bases.push_back(clients[i].resource_base);
        }
        XFree(clients);
    }
    return bases;
}

int TestXClient::killClientsBut(const std::vector<unsigned long>& spared, Clients which)
{
    int killed = 0;
    for (const unsigned long client : connectedClients(which)) {
        // Clients are identified by their resource base, so `spared` must hold bases as
        // connectedClients() returns them.
        if (std::find(spared.begin(), spared.end(), client) == spared.end()) {
            XKillClient(m_display, client);
            ++killed;
        }
    }
    XSync(m_display, False);
    return killed;
}

} // namespace vellomar::test
