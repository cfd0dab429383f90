#pragma once

#include "alarm/EmergencyCode.h"
#include "alarm/ui/KioskWindow.h"
#include "support/FakePresentationLock.h"
#include "support/ManualClock.h"

#include <QTemporaryDir>

namespace vellomar::test {

// A lock screen with what it needs around it: the emergency code on settings in a temporary
// folder, virtual time and a presentation lock that records its calls.
struct LockScreenParts {
    QTemporaryDir folder;
    ManualClock clock;
    platform::UserDefaults defaults{folder.filePath(QStringLiteral("defaults.json"))};
    EmergencyCode code{defaults, clock};
    FakePresentationLock presentation;
    KioskWindow kiosk{code, presentation};
};

// Points Qt's offscreen platform at a screen configuration ({"screens": [...]}); call it
// before the application is created, e.g. from a static initializer.
void useOffscreenScreens(const QByteArray& configuration);

} // namespace vellomar::test
