/*
 * Translates between X keycodes and the program's virtual key codes and modifier flags for one
 * display. One fixed table of key positions serves both directions of the keycode mapping.
 * refresh() reads the server's modifier map into the Alt, Super and Num Lock masks and a
 * per-keycode record of modifier keys, and has to run again after a mapping change. text() gives
 * the characters a key event types.
 */
#include "platform/linux/x11/X11Keyboard.h"

#include "platform/HotKeyRegistrar.h"
#include "platform/InputEvent.h"

#include <utility>

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

namespace vellomar::platform {

namespace {

// Linux input scan codes (X keycode minus 8) and the virtual key code at the same position.
constexpr std::pair<unsigned, quint16> keyPositions[] = {
    {30, 0},    {31, 1},    {32, 2},    {33, 3},    {35, 4},    {34, 5},    {44, 6},   {45, 7},
    {46, 8},    {47, 9},    {86, 10},   {48, 11},   {16, 12},   {17, 13},   {18, 14},  {19, 15},
    {21, 16},   {20, 17},   {2, 18},    {3, 19},    {4, 20},    {5, 21},    {7, 22},   {6, 23},
    {13, 24},   {10, 25},   {8, 26},    {12, 27},   {9, 28},    {11, 29},   {27, 30},  {24, 31},
    {22, 32},   {26, 33},   {23, 34},   {25, 35},   {28, 36},   {38, 37},   {36, 38},  {40, 39},
    {37, 40},   {39, 41},   {43, 42},   {51, 43},   {53, 44},   {49, 45},   {50, 46},  {52, 47},
    {15, 48},   {57, 49},   {41, 50},   {14, 51},   {1, 53},    {126, 54},  {125, 55}, {42, 56},
    {58, 57},   {56, 58},   {29, 59},   {54, 60},   {100, 61},  {97, 62},   {187, 64}, {83, 65},
    {55, 67},   {78, 69},   {69, 71},   {115, 72},  {114, 73},  {113, 74},  {98, 75},  {96, 76},
    {74, 78},   {188, 79},  {189, 80},  {117, 81},  {82, 82},   {79, 83},   {80, 84},  {81, 85},
    {75, 86},   {76, 87},   {77, 88},   {71, 89},   {190, 90},  {72, 91},   {73, 92},  {124, 93},
    {89, 94},   {121, 95},  {63, 96},   {64, 97},   {65, 98},   {61, 99},   {66, 100}, {67, 101},
    {87, 103},  {183, 105}, {186, 106}, {184, 107}, {68, 109},  {127, 110}, {88, 111}, {185, 113},
    {110, 114}, {102, 115}, {104, 116}, {111, 117}, {62, 118},  {107, 119}, {60, 120}, {109, 121},
    {59, 122},  {105, 123}, {106, 124}, {108, 125}, {103, 126},
};
constexpr unsigned evdevOffset = 8;

const std::array<quint16, 256>& virtualKeyCodes()
{
    // The table is built on first use, and keycodes without an entry map to VirtualKey::unknown.
    static const std::array<quint16, 256> table = [] {
        std::array<quint16, 256> codes;
        codes.fill(VirtualKey::unknown);
        for (const auto& [scanCode, virtualKey] : keyPositions)
            codes[scanCode + evdevOffset] = virtualKey;
        return codes;
    }();
    return table;
}

// This bit is stored beside the flags in m_modifierKeys. It marks a key in a modifier row even
// when it yields no flag, such as a Lock-row key.
constexpr quint64 isModifier = 1;

} // namespace

X11Keyboard::X11Keyboard(Display* display) : m_display(display)
{
    refresh();
}

void X11Keyboard::refresh()
{
    // Everything is reset first, so a missing modifier map leaves no masks and no modifier keys.
    m_altMask = m_superMask = m_numLockMask = 0;
    m_modifierKeys.fill(0);
    XModifierKeymap* map = XGetModifierMapping(m_display);
    if (!map)
        return;
    // First pass: which modN holds Alt, Super and Num Lock.
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int i = 0; i < map->max_keypermod; ++i) {
            // Each row has max_keypermod slots, with 0 for an unused slot. Rows run Shift, Lock,
            // Control, Mod1 to Mod5.
            const KeyCode keycode = map->modifiermap[modifier * map->max_keypermod + i];
            if (keycode == 0)
                continue;
            // Only the first keysym of group 0 counts. Example: Alt_L in row 3 makes m_altMask 1
            // << 3, the Mod1 mask.
            const KeySym keysym = XkbKeycodeToKeysym(m_display, keycode, 0, 0);
            if (keysym == XK_Alt_L || keysym == XK_Alt_R || keysym == XK_Meta_L || keysym == XK_Meta_R)
                m_altMask |= 1u << modifier;
            else if (keysym == XK_Super_L || keysym == XK_Super_R)
                m_superMask |= 1u << modifier;
            else if (keysym == XK_Num_Lock)
                m_numLockMask |= 1u << modifier;
        }
    }
    // Second pass: every key that sits in a modifier row, except Num Lock, which is an ordinary key.
    for (int modifier = 0; modifier < 8; ++modifier) {
        const unsigned mask = 1u << modifier;
        // Every key in a row that holds Num Lock is skipped, whatever its keysym.
        if (mask & m_numLockMask)
            continue;
        for (int i = 0; i < map->max_keypermod; ++i) {
            const KeyCode keycode = map->modifiermap[modifier * map->max_keypermod + i];
            // Example: a Control key gives ModifierFlag::control plus isModifier, and a key in a
            // Mod row with neither Alt nor Super gives isModifier alone.
            if (keycode != 0)
                m_modifierKeys[keycode] = flags(mask) | isModifier;
        }
    }
    XFreeModifiermap(map);
}

quint16 X11Keyboard::virtualKeyCode(unsigned xKeycode)
{
    return xKeycode < 256 ? virtualKeyCodes()[xKeycode] : VirtualKey::unknown;
}

std::optional<unsigned> X11Keyboard::xKeycode(quint16 virtualKeyCode)
{
    // This is a linear search: the first position with this virtual key wins, and a virtual key
    // missing from the table gives nothing.
    for (const auto& [scanCode, virtualKey] : keyPositions) {
        if (virtualKey == virtualKeyCode)
            return scanCode + evdevOffset;
    }
    return std::nullopt;
}

quint64 X11Keyboard::flags(unsigned state) const
{
    quint64 flags = 0;
    if (state & ShiftMask)
        flags |= ModifierFlag::shift;
    if (state & ControlMask)
        flags |= ModifierFlag::control;
    if (state & m_altMask)
        flags |= ModifierFlag::option;
    if (state & m_superMask)
        flags |= ModifierFlag::command;
    return flags;
}

unsigned X11Keyboard::xModifiers(quint32 hotKeyModifiers) const
{
    unsigned mask = 0;
    if (hotKeyModifiers & HotKeyModifier::shift)
        mask |= ShiftMask;
    if (hotKeyModifiers & HotKeyModifier::control)
        mask |= ControlMask;
    if (hotKeyModifiers & HotKeyModifier::option)
        mask |= m_altMask;
    if (hotKeyModifiers & HotKeyModifier::command)
        mask |= m_superMask;
    return mask;
}

// Shift and Control always exist, while option and command need a key found in the modifier map.
bool X11Keyboard::hasModifiers(quint32 hotKeyModifiers) const
{
    return (!(hotKeyModifiers & HotKeyModifier::option) || m_altMask != 0) &&
           (!(hotKeyModifiers & HotKeyModifier::command) || m_superMask != 0);
}

bool X11Keyboard::isModifierKey(unsigned xKeycode) const
{
    return xKeycode < 256 && (m_modifierKeys[xKeycode] & isModifier);
}

quint64 X11Keyboard::modifierFlag(unsigned xKeycode) const
{
    // Returns the flags without the isModifier bit, and 0 for a key in no modifier row.
    return xKeycode < 256 ? m_modifierKeys[xKeycode] & ~isModifier : 0;
}

QString X11Keyboard::text(XEvent& keyEvent)
{
    KeySym keysym = NoSymbol;
    char latin1[32];
    // XLookupString is used only for the keysym, chosen by the event's shift and lock state, and
    // its Latin-1 text is discarded.
    XLookupString(&keyEvent.xkey, latin1, sizeof latin1, &keysym, nullptr);
    char utf8[64];
    // The length counts the terminating zero, and a keysym with no character gives 0. So length 2
    // means one byte of text, and 0 or 1 means an empty string.
    const int length = xkb_keysym_to_utf8(xkb_keysym_t(keysym), utf8, sizeof utf8);
    return length > 1 ? QString::fromUtf8(utf8, length - 1) : QString();
}

} // namespace vellomar::platform
