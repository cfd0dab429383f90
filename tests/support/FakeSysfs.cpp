/*
 * Wraps a umockdev testbed so tests can create fake sysfs devices, change their attributes and
 * emit uevents. The testbed exists only when the umockdev preload library is named in LD_PRELOAD;
 * otherwise the pointer stays null.
 */
#include "support/FakeSysfs.h"

// GLib headers use "signals" as a name, which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <umockdev.h>
#pragma pop_macro("signals")

#include <vector>

namespace vellomar::test {

FakeSysfs::FakeSysfs()
{
    if (qEnvironmentVariable("LD_PRELOAD").contains(QLatin1String("libumockdev-preload")))
        m_testbed = umockdev_testbed_new();
}

FakeSysfs::~FakeSysfs()
{
    if (m_testbed)
        g_object_unref(m_testbed);
}

QString FakeSysfs::addDevice(const QString& subsystem, const QString& name, const Attributes& attributes)
{
    // The UTF-8 buffers must outlive the call because the list below keeps raw pointers into them.
    // Keys and values alternate, forming the name/value pairs umockdev takes.
    std::vector<QByteArray> texts;
    for (const auto& [key, value] : attributes) {
        texts.push_back(key.toUtf8());
        texts.push_back(value.toUtf8());
    }
    std::vector<gchar*> attributeList;
    for (QByteArray& text : texts)
        attributeList.push_back(text.data());
    // Both the attribute and property arrays are null-terminated.
    attributeList.push_back(nullptr);
    gchar* noProperties[] = {nullptr};
    gchar* path =
        umockdev_testbed_add_devicev(m_testbed, subsystem.toUtf8().constData(), name.toUtf8().constData(),
                                     nullptr, attributeList.data(), noProperties);
    const QString result = QString::fromUtf8(path);
    // umockdev returns a newly allocated sysfs path, which is freed here after copying.
    g_free(path);
    return result;
}

void FakeSysfs::setAttribute(const QString& device, const QString& name, const QString& value)
{
    umockdev_testbed_set_attribute(m_testbed, device.toUtf8().constData(), name.toUtf8().constData(),
                                   value.toUtf8().constData());
}

void FakeSysfs::uevent(const QString& device, const QString& action)
{
    umockdev_testbed_uevent(m_testbed, device.toUtf8().constData(), action.toUtf8().constData());
}

} // namespace vellomar::test
