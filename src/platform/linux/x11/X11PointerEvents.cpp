#include "platform/linux/x11/X11PointerEvents.h"

#include "platform/InputEvent.h"

namespace vellomar::platform {

namespace {
constexpr unsigned leftHeld = 1;
constexpr unsigned rightHeld = 2;
constexpr unsigned otherHeld = 4;

bool isScroll(int button)
{
    return button >= 4 && button <= 7;
}
} // namespace

std::optional<quint32> buttonEventType(int button, bool press)
{
    if (button <= 0)
        return std::nullopt;
    if (isScroll(button))
        return press ? std::optional(InputEventType::scrollWheel) : std::nullopt;
    if (button == 1)
        return press ? InputEventType::leftMouseDown : InputEventType::leftMouseUp;
    if (button == 3)
        return press ? InputEventType::rightMouseDown : InputEventType::rightMouseUp;
    return press ? InputEventType::otherMouseDown : InputEventType::otherMouseUp;
}

quint32 motionEventType(unsigned heldButtons)
{
    if (heldButtons & leftHeld)
        return InputEventType::leftMouseDragged;
    if (heldButtons & rightHeld)
        return InputEventType::rightMouseDragged;
    if (heldButtons & otherHeld)
        return InputEventType::otherMouseDragged;
    return InputEventType::mouseMoved;
}

unsigned heldButtonBit(int button)
{
    if (button <= 0 || isScroll(button))
        return 0;
    return button == 1 ? leftHeld : button == 3 ? rightHeld : otherHeld;
}

} // namespace vellomar::platform
