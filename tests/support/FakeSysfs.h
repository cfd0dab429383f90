#pragma once

#include <QList>
#include <QString>

#include <utility>

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace vellomar::test {

// A fake /sys for this process and the processes it starts (umockdev): devices with their
// attributes, and uevents delivered to every udev monitor. The code under test reads the real
// paths. Works only in a test that runs under umockdev-wrapper.
class FakeSysfs {
public:
    using Attributes = QList<std::pair<QString, QString>>;

    FakeSysfs();
    ~FakeSysfs();
    FakeSysfs(const FakeSysfs&) = delete;
    FakeSysfs& operator=(const FakeSysfs&) = delete;

    // False when the test does not run under umockdev-wrapper.
    bool isActive() const { return m_testbed != nullptr; }

    // Adds a device; answers its path, such as "/sys/devices/AC".
    QString addDevice(const QString& subsystem, const QString& name, const Attributes& attributes);
    void setAttribute(const QString& device, const QString& name, const QString& value);
    // Sends a uevent for the device, as the kernel does when one of its properties changes.
    void uevent(const QString& device, const QString& action = QStringLiteral("change"));

private:
    UMockdevTestbed* m_testbed = nullptr;
};

} // namespace vellomar::test
