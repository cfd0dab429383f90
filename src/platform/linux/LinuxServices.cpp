/*
 * Builds the Services bundle for a Linux desktop session, one concrete backend per slot. D-Bus
 * services on the system bus serve the hostname, wake notifications, authentication and session
 * inhibition, and the session bus serves the reduce-motion setting. X11 backs event taps, hot
 * keys, display loss, tray hosts and the session probe. Camera, face detection, JPEG encoding,
 * location, power, files and URLs each get their own backend. Order matters only where one backend
 * is built with a reference to another: the user defaults and clock come first for that reason.
 */
#include "platform/linux/LinuxServices.h"

#include "platform/BuildConfig.h"
#include "platform/linux/auth/LinuxAuthentication.h"
#include "platform/linux/camera/GStreamerCameraDevices.h"
#include "platform/linux/camera/GStreamerCaptureSession.h"
#include "platform/linux/desktop/DesktopUrlOpener.h"
#include "platform/linux/desktop/PortalReduceMotionSetting.h"
#include "platform/linux/desktop/QtScreenSource.h"
#include "platform/linux/desktop/XdgAutostartEntry.h"
#include "platform/linux/faces/OpenCvFaceRectangleDetector.h"
#include "platform/linux/fileviewer/DBusFileViewer.h"
#include "platform/linux/hostname/HostnamedComputerName.h"
#include "platform/linux/jpeg/TurboJpegEncoder.h"
#include "platform/linux/location/QtPositioningLocationSource.h"
#include "platform/linux/power/SysfsPowerSources.h"
#include "platform/linux/session/LogindInhibitor.h"
#include "platform/linux/wake/LinuxWorkspaceNotificationCenter.h"
#include "platform/linux/x11/X11DisplayLossNotice.h"
#include "platform/linux/x11/X11EventTapBackend.h"
#include "platform/linux/x11/X11HotKeyRegistrar.h"
#include "platform/linux/x11/X11SessionProbe.h"
#include "platform/linux/x11/X11TrayHostNotice.h"

#include <QCoreApplication>

namespace vellomar::platform {

Services makeLinuxServices()
{
    Services services;
    services.clock = std::make_unique<SystemClock>();
    // Created first because the location source and the camera list are built with a reference to
    // it. Returning the bundle moves the owning pointer, not the object, so those references stay
    // valid.
    services.defaults = std::make_unique<UserDefaults>(UserDefaults::standardFilePath());
    // GeoClue names the asking application by its desktop id.
    services.location = std::make_unique<QtPositioningLocationSource>(
        QtPositioningLocationSource::geoClueSourceName,
        QVariantMap{{QStringLiteral("desktopId"), QString::fromLatin1(build::appId)}}, *services.defaults);
    services.powerSources = std::make_unique<SysfsPowerSources>();
    // The hostname, wake notifications, authentication and presentation lock all talk to the
    // system bus.
    services.computerName = std::make_unique<HostnamedComputerName>(QDBusConnection::systemBus());
    services.workspaceNotifications =
        std::make_unique<LinuxWorkspaceNotificationCenter>(QDBusConnection::systemBus());
    services.fileViewer = std::make_unique<DBusFileViewer>();
    services.cameras = std::make_unique<GStreamerCameraDevices>(*services.defaults);
    services.captureSession = std::make_unique<GStreamerCaptureSession>();
    services.faceRectangles = std::make_unique<OpenCvFaceRectangleDetector>();
    services.jpegEncoder = std::make_unique<TurboJpegEncoder>();
    services.authentication = std::make_unique<LinuxAuthentication>(PamPasswordCheck::defaultConfiguration(),
                                                                    QDBusConnection::systemBus());
    services.presentationLock = std::make_unique<LogindInhibitor>(QDBusConnection::systemBus());
    // Built with a reference to the clock, which must already exist.
    services.eventTaps = std::make_unique<X11EventTapBackend>(*services.clock);
    services.hotKeys = std::make_unique<X11HotKeyRegistrar>();
    services.displayLoss = std::make_unique<X11DisplayLossNotice>();
    services.inputAccess = std::make_unique<X11SessionProbe>(X11SessionProbe::sessionDisplay());
    services.urlOpener = std::make_unique<DesktopUrlOpener>();
    services.screens = std::make_unique<QtScreenSource>();
    // The only backend here on the session bus rather than the system bus.
    services.reduceMotion = std::make_unique<PortalReduceMotionSetting>(QDBusConnection::sessionBus());
    // The autostart entry is named by the app id and launches the running executable's own path.
    services.loginItems = std::make_unique<XdgAutostartEntry>(XdgAutostartEntry::defaultFolder(),
                                                              QString::fromLatin1(build::appId),
                                                              QCoreApplication::applicationFilePath());
    services.trayHosts = std::make_unique<X11TrayHostNotice>();
    // A shared queue, named by the app id with a ".records" suffix.
    services.recordWriter =
        std::make_shared<ThreadQueue>(QString::fromLatin1(build::appId) + QStringLiteral(".records"));
    return services;
}

} // namespace vellomar::platform
