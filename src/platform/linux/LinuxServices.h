#pragma once

#include "platform/Services.h"

namespace vellomar::platform {

// The real services of a Linux desktop session.
Services makeLinuxServices();

} // namespace vellomar::platform
