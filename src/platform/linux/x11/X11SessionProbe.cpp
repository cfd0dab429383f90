#include "platform/linux/x11/X11SessionProbe.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xrandr.h>

namespace vellomar::platform {

namespace {

bool hasExtension(Display* display, const char* name)
{
    int opcode = 0, firstEvent = 0, firstError = 0;
    return XQueryExtension(display, name, &opcode, &firstEvent, &firstError);
}

// XInput2 at version 2.0 or later; the version must be announced before any other XI2 request.
bool announceXInput2(Display* display)
{
    if (!hasExtension(display, "XInputExtension"))
        return false;
    int major = 2, minor = 2;
    return XIQueryVersion(display, &major, &minor) == Success && major >= 2;
}

// Recent Xwayland servers announce themselves with an extension; every one names its RandR
// outputs after itself ("XWAYLAND0").
bool isXwayland(Display* display)
{
    if (hasExtension(display, "XWAYLAND"))
        return true;
    // Screen resources need RandR 1.3; an error from an older server would end the process.
    int firstEvent = 0, firstError = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(display, &firstEvent, &firstError) || !XRRQueryVersion(display, &major, &minor) ||
        (major == 1 && minor < 3))
        return false;
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
    if (!resources)
        return false;
    bool found = false;
    for (int i = 0; i < resources->noutput && !found; ++i) {
        XRROutputInfo* output = XRRGetOutputInfo(display, resources, resources->outputs[i]);
        found = output && QByteArray(output->name, output->nameLen).startsWith("XWAYLAND");
        if (output)
            XRRFreeOutputInfo(output);
    }
    XRRFreeScreenResources(resources);
    return found;
}

} // namespace

QByteArray X11SessionProbe::sessionDisplay()
{
    return qgetenv("DISPLAY");
}

X11SessionProbe::X11SessionProbe(QByteArray displayName) : m_displayName(std::move(displayName)) {}

X11SessionProbe::Session X11SessionProbe::probe() const
{
    Session session;
    if (m_displayName.isEmpty())
        return session;
    Display* display = XOpenDisplay(m_displayName.constData());
    if (!display)
        return session;
    session.hasXInput2 = announceXInput2(display);
    session.isX11 = !isXwayland(display);
    XCloseDisplay(display);
    return session;
}

bool X11SessionProbe::canListenToInput() const
{
    const Session session = probe();
    return session.isX11 && session.hasXInput2;
}

bool X11SessionProbe::canGrabInput() const
{
    return probe().isX11;
}

} // namespace vellomar::platform
