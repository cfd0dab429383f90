#pragma once

namespace vellomar {

// Builds and wires the notch eyes: the window controller with one eye panel per screen, over
// the alarm's machine and face positions. Main thread only.
class NotchRoot {
public:
    NotchRoot();

    NotchRoot(const NotchRoot&) = delete;
    NotchRoot& operator=(const NotchRoot&) = delete;

    // Builds the eye windows once launching has finished.
    void start();
};

} // namespace vellomar
