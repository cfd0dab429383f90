/*
 * Owns one platform::Services filled with fakes, plus the temporary folder used for stored
 * defaults, and offers a typed accessor for each fake. Each accessor downcasts the stored pointer
 * with static_cast. That holds only while the slot still holds the object the constructor put
 * there, so a test that moves a service out or swaps one in must not use that accessor afterwards.
 */
#pragma once

#include "platform/Services.h"
#include "support/FakeCamera.h"
#include "support/FakeCloudDatabase.h"
#include "support/FakeComputerName.h"
#include "support/FakeDesktop.h"
#include "support/FakeEventTapBackend.h"
#include "support/FakeFileViewer.h"
#include "support/FakeHotKeyRegistrar.h"
#include "support/FakeInputAccess.h"
#include "support/FakeLocalAuthentication.h"
#include "support/FakeLocationSource.h"
#include "support/FakeLoginItemService.h"
#include "support/FakePresentationLock.h"
#include "support/FakeReduceMotionSetting.h"
#include "support/FakeScreenSource.h"
#include "support/FakeUrlOpener.h"
#include "support/ManualClock.h"
#include "support/ManualQueue.h"

#include <QTemporaryDir>

namespace vellomar::test {

// Every platform service as a fake, for building the composition root in a test. The typed
// accessors reach the fakes after the services have been handed over.
class FakeServices {
public:
    FakeServices();

    // Public so the test can pass these services on; the accessors below read through it.
    platform::Services services;

    ManualClock& clock() { return static_cast<ManualClock&>(*services.clock); }
    // Returns a plain reference, not a cast, because the real UserDefaults type is used, backed by
    // a file in the folder.
    platform::UserDefaults& defaults() { return *services.defaults; }
    FakePowerSources& powerSources() { return static_cast<FakePowerSources&>(*services.powerSources); }
    FakeWorkspaceNotifications& workspaceNotifications()
    {
        return static_cast<FakeWorkspaceNotifications&>(*services.workspaceNotifications);
    }
    FakeCloudDatabase& cloudDatabase() { return static_cast<FakeCloudDatabase&>(*services.cloudDatabase); }
    FakeCameraDevices& cameras() { return static_cast<FakeCameraDevices&>(*services.cameras); }
    FakeLocalAuthentication& authentication()
    {
        return static_cast<FakeLocalAuthentication&>(*services.authentication);
    }
    FakeLocationSource& location() { return static_cast<FakeLocationSource&>(*services.location); }
    FakePresentationLock& presentationLock()
    {
        return static_cast<FakePresentationLock&>(*services.presentationLock);
    }
    FakeEventTapBackend& eventTaps() { return static_cast<FakeEventTapBackend&>(*services.eventTaps); }
    FakeHotKeyRegistrar& hotKeys() { return static_cast<FakeHotKeyRegistrar&>(*services.hotKeys); }
    FakeInputAccess& inputAccess() { return static_cast<FakeInputAccess&>(*services.inputAccess); }
    FakeUrlOpener& urlOpener() { return static_cast<FakeUrlOpener&>(*services.urlOpener); }
    FakeScreenSource& screens() { return static_cast<FakeScreenSource&>(*services.screens); }
    FakeReduceMotionSetting& reduceMotion()
    {
        return static_cast<FakeReduceMotionSetting&>(*services.reduceMotion);
    }
    FakeLoginItemService& loginItems() { return static_cast<FakeLoginItemService&>(*services.loginItems); }
    // This slot holds a shared_ptr, so copying it to another owner leaves this accessor working,
    // unlike the unique_ptr slots.
    ManualQueue& recordWriter() { return static_cast<ManualQueue&>(*services.recordWriter); }
    // The folder lives as long as this object and holds the defaults file.
    const QTemporaryDir& folder() const { return m_folder; }

private:
    // QTemporaryDir removes the folder and its files when this object is destroyed.
    QTemporaryDir m_folder;
};

} // namespace vellomar::test
