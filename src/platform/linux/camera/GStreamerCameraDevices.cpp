#include "platform/linux/camera/GStreamerCameraDevices.h"

#include "platform/linux/camera/GStreamerInit.h"

#include <gst/gst.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vellomar::platform {

const QString GStreamerCameraDevices::sourcePipelineKey = QStringLiteral("cameraSourcePipeline");

namespace {

QString stringProperty(const GstStructure* properties, const char* name)
{
    const gchar* value = properties ? gst_structure_get_string(properties, name) : nullptr;
    return value ? QString::fromUtf8(value) : QString();
}

CameraDevice describe(GstDevice* device)
{
    CameraDevice camera;
    gchar* name = gst_device_get_display_name(device);
    camera.name = QString::fromUtf8(name);
    g_free(name);
    GstStructure* properties = gst_device_get_properties(device);
    // The PipeWire provider names the node "api.v4l2.path", the V4L2 provider "device.path".
    camera.nodePath = stringProperty(properties, "api.v4l2.path");
    if (camera.nodePath.isEmpty())
        camera.nodePath = stringProperty(properties, "device.path");
    camera.isBuiltIn = stringProperty(properties, "device.form-factor")
                           .compare(QLatin1String("internal"), Qt::CaseInsensitive) == 0;
    if (properties)
        gst_structure_free(properties);
    // The extra reference keeps the GstDevice alive after the monitor's list is freed; the deleter
    // drops it when the last copy of the handle goes.
    camera.handle =
        std::shared_ptr<void>(gst_object_ref(device), [](void* object) { gst_object_unref(object); });
    return camera;
}

} // namespace

GStreamerCameraDevices::GStreamerCameraDevices(const UserDefaults& defaults)
    : m_sourcePipeline(defaults.stringValue(sourcePipelineKey).value_or(QString()).trimmed())
{
}

std::vector<CameraDevice> GStreamerCameraDevices::discover() const
{
    if (!m_sourcePipeline.isEmpty()) {
        CameraDevice standIn;
        standIn.name = QStringLiteral("configured source");
        standIn.isBuiltIn = true;
        standIn.sourceDescription = m_sourcePipeline;
        return {standIn};
    }
    std::vector<CameraDevice> cameras;
    if (!ensureGStreamer())
        return cameras;
    GstDeviceMonitor* monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
    GList* devices = gst_device_monitor_get_devices(monitor);
    for (GList* item = devices; item != nullptr; item = item->next)
        cameras.push_back(describe(GST_DEVICE(item->data)));
    // Each listed device is unreferenced here; describe took its own reference.
    g_list_free_full(devices, gst_object_unref);
    gst_object_unref(monitor);
    return cameras;
}

std::optional<CameraDevice> GStreamerCameraDevices::builtInOf(const std::vector<CameraDevice>& devices)
{
    // Example: devices [usb, internal] give internal; [usb1, usb2] give usb1; an empty list gives
    // none.
    for (const CameraDevice& device : devices) {
        if (device.isBuiltIn)
            return device;
    }
    if (devices.empty())
        return std::nullopt;
    return devices.front();
}

std::optional<CameraDevice> GStreamerCameraDevices::builtInCamera() const
{
    return builtInOf(discover());
}

std::optional<CameraDevice> GStreamerCameraDevices::defaultCamera() const
{
    auto devices = discover();
    if (devices.empty())
        return std::nullopt;
    return devices.front();
}

std::vector<CameraDevice> GStreamerCameraDevices::builtInAndExternalCameras() const
{
    return discover();
}

CameraAuthorization GStreamerCameraDevices::authorizationOf(const std::optional<CameraDevice>& camera)
{
    if (!camera)
        return CameraAuthorization::notDetermined;
    // A source without a node of its own (a stand-in, a PipeWire-only camera) is not ours to gate.
    if (camera->nodePath.isEmpty())
        return CameraAuthorization::authorized;
    const QByteArray path = camera->nodePath.toLocal8Bit();
    struct stat status {};
    // A node that no longer exists, such as a camera unplugged since discovery, gives not
    // determined rather than denied.
    if (::stat(path.constData(), &status) != 0)
        return CameraAuthorization::notDetermined;
    // Non-blocking, so the open does not wait on a busy device.
    const int fd = ::open(path.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return CameraAuthorization::denied;
    ::close(fd);
    return CameraAuthorization::authorized;
}

CameraAuthorization GStreamerCameraDevices::authorizationStatus() const
{
    return authorizationOf(builtInCamera());
}

} // namespace vellomar::platform
