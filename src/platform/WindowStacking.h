#pragma once

namespace vellomar::platform {

// A top-level window carrying this property (set to true) stays above the lock screen: the lock
// screen raises such windows again each time it raises itself. The authentication prompt uses it.
inline constexpr char aboveLockScreenProperty[] = "vellomarAboveLockScreen";

} // namespace vellomar::platform
