#include "platform/linux/x11/X11SlaveDeviceGrab.h"

#include <algorithm>

#include <X11/extensions/XInput2.h>

namespace vellomar::platform {

namespace {

bool isSlave(const XIDeviceInfo& device)
{
    return device.use == XISlaveKeyboard || device.use == XISlavePointer || device.use == XIFloatingSlave;
}

// The core state bits of the modifiers, the layout group and buttons 1 to 5.
unsigned coreState(const XIDeviceEvent& event)
{
    auto state = unsigned(event.mods.effective) | (unsigned(event.group.effective & 3) << 13);
    for (int button = 1; button <= 5; ++button) {
        if (button < event.buttons.mask_len * 8 && XIMaskIsSet(event.buttons.mask, button))
            state |= Button1Mask << (button - 1);
    }
    return state;
}

} // namespace

X11SlaveDeviceGrab::X11SlaveDeviceGrab(Display* display, unsigned long root)
    : m_display(display), m_root(root)
{
    int opcode = 0;
    int firstEvent = 0;
    int firstError = 0;
    int major = 2;
    int minor = 2;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &firstEvent, &firstError) ||
        XIQueryVersion(display, &major, &minor) != Success || major < 2)
        return;
    m_opcode = opcode;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_HierarchyChanged);
    XIEventMask mask{XIAllDevices, sizeof bits, bits};
    XISelectEvents(display, root, &mask, 1);
}

std::vector<std::string> X11SlaveDeviceGrab::grab()
{
    if (!m_opcode)
        return {};
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    for (const int type : {XI_KeyPress, XI_KeyRelease, XI_ButtonPress, XI_ButtonRelease, XI_Motion})
        XISetMask(bits, type);
    XIEventMask mask{XIAllDevices, sizeof bits, bits};

    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(m_display, XIAllDevices, &count);
    std::vector<std::string> refused;
    m_held.clear();
    for (int i = 0; i < count; ++i) {
        const XIDeviceInfo& device = devices[i];
        if (!isSlave(device) || !device.enabled)
            continue;
        // Taken again when already ours, which the server allows.
        if (XIGrabDevice(m_display, device.deviceid, m_root, CurrentTime, None, XIGrabModeAsync,
                         XIGrabModeAsync, False, &mask) == Success)
            m_held.push_back(device.deviceid);
        else
            refused.emplace_back(device.name ? device.name : "");
    }
    if (devices)
        XIFreeDeviceInfo(devices);
    return refused;
}

void X11SlaveDeviceGrab::ungrab()
{
    // A device removed meanwhile answers with an error, which the connection records.
    for (const int device : m_held)
        XIUngrabDevice(m_display, device, CurrentTime);
    m_held.clear();
}

X11SlaveDeviceGrab::Reading X11SlaveDeviceGrab::read(XEvent& event, XEvent& core) const
{
    XGenericEventCookie* cookie = &event.xcookie;
    if (!m_opcode || event.type != GenericEvent || cookie->extension != *m_opcode ||
        !XGetEventData(m_display, cookie))
        return Reading::other;
    Reading reading = Reading::other;
    if (cookie->evtype == XI_HierarchyChanged) {
        const auto* hierarchy = static_cast<const XIHierarchyEvent*>(cookie->data);
        if (hierarchy->flags & (XISlaveAdded | XIDeviceEnabled))
            reading = Reading::deviceAdded;
    } else if (const auto* device = static_cast<const XIDeviceEvent*>(cookie->data);
               std::find(m_held.begin(), m_held.end(), device->deviceid) != m_held.end()) {
        core = XEvent{};
        // The key, button and motion events share the layout of these fields.
        XKeyEvent& common = core.xkey;
        common.serial = device->serial;
        common.send_event = device->send_event;
        common.display = m_display;
        common.window = device->event;
        common.root = device->root;
        common.subwindow = device->child;
        common.time = device->time;
        common.x = int(device->event_x);
        common.y = int(device->event_y);
        common.x_root = int(device->root_x);
        common.y_root = int(device->root_y);
        common.state = coreState(*device);
        reading = Reading::coreEvent;
        switch (cookie->evtype) {
        case XI_KeyPress:
        case XI_KeyRelease:
            core.xkey.type = cookie->evtype == XI_KeyPress ? KeyPress : KeyRelease;
            core.xkey.keycode = unsigned(device->detail);
            break;
        case XI_ButtonPress:
        case XI_ButtonRelease:
            core.xbutton.type = cookie->evtype == XI_ButtonPress ? ButtonPress : ButtonRelease;
            core.xbutton.button = unsigned(device->detail);
            break;
        case XI_Motion:
            core.xmotion.type = MotionNotify;
            break;
        default:
            reading = Reading::other;
            break;
        }
    }
    XFreeEventData(m_display, cookie);
    return reading;
}

} // namespace vellomar::platform
