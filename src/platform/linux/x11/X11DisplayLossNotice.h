#pragma once

#include "platform/DisplayLossNotice.h"

namespace vellomar::platform {

// Qt ends the process with exit() when its X connection breaks; this runs the callback from an
// exit handler, only when the application's connection is the one that broke. One at a time.
class X11DisplayLossNotice final : public DisplayLossNotice {
public:
    ~X11DisplayLossNotice() override;

    void setCallback(std::function<void()> callback) override;
};

} // namespace vellomar::platform
