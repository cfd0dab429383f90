#pragma once

#include "alarm/ArmShortcut.h"
#include "alarm/ArmingStateMachine.h"
#include "alarm/DisarmAuthenticator.h"
#include "alarm/EmergencyCode.h"
#include "alarm/PermissionChecker.h"
#include "menubar/MenuBarView.h"
#include "support/FakeCamera.h"
#include "support/FakeCloudDatabase.h"
#include "support/FakeEffectHandler.h"
#include "support/FakeHotKeyRegistrar.h"
#include "support/FakeInputAccess.h"
#include "support/FakeLocalAuthentication.h"
#include "support/FakeLocationSource.h"
#include "support/FakeUrlOpener.h"
#include "support/ManualClock.h"

#include <QTemporaryDir>

#include <memory>

namespace vellomar::test {

// The models the panel reads, over fakes that grant everything until a test takes something
// away; the machine's effects go to a recording handler. Builds the panel on demand.
struct PanelRig {
    QTemporaryDir folder;
    ManualClock clock;
    platform::UserDefaults defaults{folder.filePath(QStringLiteral("defaults.json"))};
    bool hasCamera = true;
    FakeCameraDevices cameras;
    FakeInputAccess input;
    FakeLocalAuthentication authentication;
    DisarmAuthenticator authenticator{authentication};
    FakeLocationSource location{clock};
    FakeCloudDatabase cloudDatabase;
    FakeUrlOpener urlOpener;
    FakeHotKeyRegistrar hotKeys;
    std::shared_ptr<FakeEffectHandler> handler = std::make_shared<FakeEffectHandler>();
    ArmingStateMachine machine{{5, 4}, clock};
    PermissionChecker permissions;
    EmergencyCode emergencyCode{defaults, clock};
    ArmShortcut armShortcut{defaults, hotKeys};
    int historyOpened = 0;
    int quitCalls = 0;

    PanelRig();

    std::unique_ptr<MenuBarView> makeView();
    // Runs a permission refresh to its end.
    void refreshPermissions();
    // Arms through the machine and lets the arming delay run out.
    void armFully();
};

} // namespace vellomar::test
