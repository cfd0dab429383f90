#pragma once

#include <QString>

#include <optional>

namespace vellomar::platform {

// The name the owner gave this computer, as the system shows it to people.
class ComputerName {
public:
    virtual ~ComputerName() = default;

    // Nothing when the system knows no name. Main thread; answers at once.
    virtual std::optional<QString> localizedName() const = 0;
};

} // namespace vellomar::platform
