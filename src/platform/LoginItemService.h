#pragma once

#include <QString>

#include <optional>

namespace vellomar::platform {

// Whether the desktop starts this program when the owner logs in.
enum class LoginItemStatus { notRegistered, enabled, requiresApproval, notFound };

// The desktop's list of programs started at login, as far as this program is concerned.
class LoginItemService {
public:
    virtual ~LoginItemService() = default;

    virtual LoginItemStatus status() const = 0;
    // Each answers why it failed, or nothing when it is done.
    virtual std::optional<QString> registerProgram() = 0;
    virtual std::optional<QString> unregisterProgram() = 0;
};

} // namespace vellomar::platform
