#pragma once

#include "alarm/composition/AlarmRoot.h"
#include "notch/NotchWindowController.h"
#include "platform/Services.h"

#include <memory>

namespace vellomar {

// Builds and wires the notch eyes: the window controller with one eye panel per screen, over
// the alarm's machine and face positions. Main thread only.
class NotchRoot {
public:
    NotchRoot(platform::Services& services, AlarmRoot& alarm);

    NotchRoot(const NotchRoot&) = delete;
    NotchRoot& operator=(const NotchRoot&) = delete;

    // Builds the eye windows once launching has finished.
    void start();

    NotchWindowController& windows() { return *m_windows; }

private:
    std::unique_ptr<NotchWindowController> m_windows;
};

} // namespace vellomar
