/*
 * A computer name the test sets, or none, returned as it is by localizedName.
 */
#pragma once

#include "platform/ComputerName.h"

namespace vellomar::test {

class FakeComputerName final : public platform::ComputerName {
public:
    std::optional<QString> name = QStringLiteral("Desk Laptop");

    std::optional<QString> localizedName() const override { return name; }
};

} // namespace vellomar::test
