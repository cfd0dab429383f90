#pragma once

#include "platform/InputAccess.h"

namespace vellomar::test {

// Input access as the test sets it; granted by default.
class FakeInputAccess final : public platform::InputAccess {
public:
    bool listens = true;
    bool grabs = true;

    bool canListenToInput() const override { return listens; }
    bool canGrabInput() const override { return grabs; }
};

} // namespace vellomar::test
