#pragma once

#include <QObject>

#include <optional>

namespace vellomar::platform {

// Where the app's own top-level windows stay, lowest first: the lock screen covers the desktop,
// the notch eyes stay in sight above it, and the authentication prompt stays above them all.
// Each time the lock screen raises its windows it raises every visible window of a higher level
// again, lowest level first, so the order holds whichever window was raised last.
enum class WindowLevel { lockScreen, notchPanel, authenticationPrompt };

void setWindowLevel(QObject& window, WindowLevel level);
// Absent for a window that has no level of its own.
std::optional<WindowLevel> windowLevel(const QObject& window);

} // namespace vellomar::platform
