#pragma once

#include "alarm/EventTap.h"

#include <memory>

namespace vellomar {

// The input lock: a blocking event tap that the composition root starts, enables and stops.
class InputBlocker {
public:
    explicit InputBlocker(std::unique_ptr<EventTap> tap) : m_tap(std::move(tap)) {}

    EventTap& tap() { return *m_tap; }

private:
    std::unique_ptr<EventTap> m_tap;
};

} // namespace vellomar
