#pragma once

namespace vellomar {

// What covers every screen while an incident runs. Both operations are idempotent.
// Main thread only.
class LockScreen {
public:
    virtual ~LockScreen() = default;

    virtual void show() = 0;
    virtual void hide() = 0;
};

} // namespace vellomar
