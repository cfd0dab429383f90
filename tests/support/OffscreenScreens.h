#pragma once

#include <QByteArray>

namespace vellomar::test {

// Replaces the screens of Qt's offscreen platform while the application runs
// ({"screens": [...]}, as its configuration file takes them). False on another platform.
bool reconfigureOffscreenScreens(const QByteArray& configuration);

} // namespace vellomar::test
