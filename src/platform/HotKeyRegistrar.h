#pragma once

#include <QtGlobal>

#include <functional>

namespace vellomar::platform {

// The modifier bits of a hot-key combination.
namespace HotKeyModifier {
constexpr quint32 command = 0x100;
constexpr quint32 shift = 0x200;
constexpr quint32 option = 0x800;
constexpr quint32 control = 0x1000;
} // namespace HotKeyModifier

// Names one hot key: a four-character signature and a number.
struct HotKeyId {
    quint32 signature = 0;
    quint32 number = 0;
    bool operator==(const HotKeyId&) const = default;
};

constexpr quint32 fourCharCode(const char (&code)[5])
{
    return quint32(quint8(code[0])) << 24 | quint32(quint8(code[1])) << 16 | quint32(quint8(code[2])) << 8 |
           quint32(quint8(code[3]));
}

// System-wide hot keys of the application. Main thread only.
class HotKeyRegistrar {
public:
    using Reference = quint64;
    // Runs on the main thread for every press of a registered hot key; answers a status.
    using PressedHandler = std::function<int()>;

    virtual ~HotKeyRegistrar() = default;

    // Installs the application's handler of hot-key presses. Answers a status: 0 when installed.
    virtual int installPressedHandler(PressedHandler handler, Reference& handlerReference) = 0;
    // Registers a virtual key code with HotKeyModifier bits. Answers a status: 0 when
    // registered; anything else means the combination cannot be had.
    virtual int registerHotKey(quint16 keyCode, quint32 modifiers, HotKeyId id,
                               Reference& hotKeyReference) = 0;
    virtual void unregisterHotKey(Reference hotKeyReference) = 0;
};

} // namespace vellomar::platform
