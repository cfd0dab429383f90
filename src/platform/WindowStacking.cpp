/*
 * Stores a window's stacking level as an int in a dynamic Qt property on the object, and reads it
 * back as absent when that property was never set.
 */
#include "platform/WindowStacking.h"

#include <QVariant>

namespace vellomar::platform {

namespace {
constexpr char windowLevelProperty[] = "vellomarWindowLevel";
} // namespace

void setWindowLevel(QObject& window, WindowLevel level)
{
    window.setProperty(windowLevelProperty, int(level));
}

std::optional<WindowLevel> windowLevel(const QObject& window)
{
    const QVariant level = window.property(windowLevelProperty);
    if (!level.isValid())
        return std::nullopt;
    return WindowLevel(level.toInt());
}

} // namespace vellomar::platform
