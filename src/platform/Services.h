#pragma once

#include "platform/CameraDevices.h"
#include "platform/CaptureSession.h"
#include "platform/Clock.h"
#include "platform/CloudDatabase.h"
#include "platform/ComputerName.h"
#include "platform/DisplayLossNotice.h"
#include "platform/EventTapBackend.h"
#include "platform/FaceRectangleDetector.h"
#include "platform/FileViewer.h"
#include "platform/HotKeyRegistrar.h"
#include "platform/InputAccess.h"
#include "platform/JpegEncoder.h"
#include "platform/LocalAuthentication.h"
#include "platform/LocationSource.h"
#include "platform/LoginItemService.h"
#include "platform/PowerSources.h"
#include "platform/PresentationLock.h"
#include "platform/ReduceMotionSetting.h"
#include "platform/ScreenSource.h"
#include "platform/SerialQueue.h"
#include "platform/TrayHostNotice.h"
#include "platform/UrlOpener.h"
#include "platform/UserDefaults.h"
#include "platform/WorkspaceNotificationCenter.h"

#include <memory>

namespace vellomar::platform {

// The operating-system services the components reach through interfaces. The Linux
// implementations are built by makeLinuxServices(); tests fill it with fakes.
struct Services {
    std::unique_ptr<Clock> clock;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<LocationSource> location;
    std::unique_ptr<PowerSources> powerSources;
    // The name an incident reports the machine by.
    std::unique_ptr<ComputerName> computerName;
    std::unique_ptr<WorkspaceNotificationCenter> workspaceNotifications;
    std::unique_ptr<FileViewer> fileViewer;
    // Left empty by makeLinuxServices(): the composition root builds the local one, since its
    // default folder lies in the application data folder.
    std::unique_ptr<CloudDatabase> cloudDatabase;
    // The camera: discovery and authorization, the capture session, faces and JPEG.
    std::unique_ptr<CameraDevices> cameras;
    std::unique_ptr<CaptureSession> captureSession;
    std::unique_ptr<FaceRectangleDetector> faceRectangles;
    std::unique_ptr<JpegEncoder> jpegEncoder;
    std::unique_ptr<LocalAuthentication> authentication;
    // Keeps the session from ending or sleeping while the lock screen is up.
    std::unique_ptr<PresentationLock> presentationLock;
    std::unique_ptr<EventTapBackend> eventTaps;
    std::unique_ptr<HotKeyRegistrar> hotKeys;
    // Tells when the application's own display connection broke, just before the process ends;
    // may be left empty.
    std::unique_ptr<DisplayLossNotice> displayLoss;
    // What the session lets the input trigger and the input lock do, checked by the permissions.
    std::unique_ptr<InputAccess> inputAccess;
    // Opens the permission help page in the browser.
    std::unique_ptr<UrlOpener> urlOpener;
    // The screens the eyes windows sit on, and the desktop's wish for less motion.
    std::unique_ptr<ScreenSource> screens;
    std::unique_ptr<ReduceMotionSetting> reduceMotion;
    // Whether the desktop starts the program at login.
    std::unique_ptr<LoginItemService> loginItems;
    // Tells when a tray appears after the start, so that the icon takes over from the panel's
    // window; may be left empty.
    std::unique_ptr<TrayHostNotice> trayHosts;
    // Writes the local records (false alarms, incident summaries) one after the other, off the
    // main thread, so disarming never waits for the disk. Shared by the components that write.
    std::shared_ptr<SerialQueue> recordWriter;
};

} // namespace vellomar::platform
