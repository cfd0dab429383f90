#pragma once

#include "platform/LoginItemService.h"

namespace vellomar::test {

// A login-item service whose status and failures a test sets; register and unregister move
// the status to `statusAfterRegister` and notRegistered unless a failure is set.
class FakeLoginItemService final : public platform::LoginItemService {
public:
    platform::LoginItemStatus status() const override { return currentStatus; }
    std::optional<QString> registerProgram() override
    {
        ++registerCalls;
        if (!failure)
            currentStatus = statusAfterRegister;
        return failure;
    }
    std::optional<QString> unregisterProgram() override
    {
        ++unregisterCalls;
        if (!failure)
            currentStatus = platform::LoginItemStatus::notRegistered;
        return failure;
    }

    platform::LoginItemStatus currentStatus = platform::LoginItemStatus::notRegistered;
    platform::LoginItemStatus statusAfterRegister = platform::LoginItemStatus::enabled;
    std::optional<QString> failure;
    int registerCalls = 0;
    int unregisterCalls = 0;
};

} // namespace vellomar::test
