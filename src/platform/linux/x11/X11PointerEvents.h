#pragma once

#include <QtGlobal>

#include <optional>

namespace vellomar::platform {

// Pointer events of X (buttons 1 left, 2 middle, 3 right, 4 to 7 scrolling, 8 and up extra)
// as input event types. Scrolling is one scroll-wheel event per press; its release is nothing.
std::optional<quint32> buttonEventType(int button, bool press);
// Motion, with the held buttons as heldButtonBit() marks them.
quint32 motionEventType(unsigned heldButtons);
unsigned heldButtonBit(int button);

} // namespace vellomar::platform
