/*
 * Fills every service slot with a fake so the header's typed accessors can cast back to them;
 * defaults are stored in this object's temporary folder.
 */
#include "support/FakeServices.h"

namespace vellomar::test {

FakeServices::FakeServices()
{
    // The clock is made first because the location source keeps a reference to it. Moving the
    // unique_ptr into services keeps the same object, so that reference stays valid.
    auto clock = std::make_unique<ManualClock>();
    services.location = std::make_unique<FakeLocationSource>(*clock);
    services.clock = std::move(clock);
    // Defaults are kept in a file inside the temporary folder, so each FakeServices has its own
    // store.
    services.defaults = std::make_unique<platform::UserDefaults>(m_folder.filePath("defaults.json"));
    services.powerSources = std::make_unique<FakePowerSources>();
    services.computerName = std::make_unique<FakeComputerName>();
    services.workspaceNotifications = std::make_unique<FakeWorkspaceNotifications>();
    services.fileViewer = std::make_unique<FakeFileViewer>();
    services.cloudDatabase = std::make_unique<FakeCloudDatabase>();
    services.cameras = std::make_unique<FakeCameraDevices>();
    services.captureSession = std::make_unique<FakeCaptureSession>();
    services.faceRectangles = std::make_unique<FakeFaceDetector>();
    services.jpegEncoder = std::make_unique<FakeJpegEncoder>();
    services.authentication = std::make_unique<FakeLocalAuthentication>();
    services.presentationLock = std::make_unique<FakePresentationLock>();
    services.eventTaps = std::make_unique<FakeEventTapBackend>();
    services.hotKeys = std::make_unique<FakeHotKeyRegistrar>();
    services.inputAccess = std::make_unique<FakeInputAccess>();
    services.urlOpener = std::make_unique<FakeUrlOpener>();
    services.screens = std::make_unique<FakeScreenSource>();
    services.reduceMotion = std::make_unique<FakeReduceMotionSetting>();
    services.loginItems = std::make_unique<FakeLoginItemService>();
    services.recordWriter = std::make_shared<ManualQueue>();
}

} // namespace vellomar::test
