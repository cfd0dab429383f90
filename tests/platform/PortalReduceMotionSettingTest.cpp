/*
 * Tests PortalReduceMotionSetting against a fake desktop portal Settings object on a private test
 * bus. The setting reads the animations key once at start and then follows SettingChanged signals.
 * isOn is true while animations are off. FakePortalSettings records each Read and answers with the
 * value wrapped in two variants. announce emits the change signal from the service connection.
 * With no portal on the bus the setting stays off and emits nothing.
 */
#include "platform/linux/desktop/PortalReduceMotionSetting.h"
#include "support/TestServers.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QSignalSpy>
#include <gtest/gtest.h>

using vellomar::platform::PortalReduceMotionSetting;

namespace {

// The desktop portal's settings, holding only whether animations are on.
class FakePortalSettings : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // Starts false, so the very first read reports animations off and the setting on.
    bool animations = false;
    // group/key of each Read, which shows that exactly one key is read.
    QStringList reads;

public slots:
    QDBusVariant Read(const QString& group, const QString& key)
    {
        reads << group + "/" + key;
        // Older portals answer a variant inside a variant.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(animations)));
    }
};

class PortalReduceMotionSettingTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(bus.isRunning()); }
    // Named connections stay registered in Qt after a test. Dropping both lets the next test reuse
    // the names on its own fresh bus.
    void TearDown() override
    {
        QDBusConnection::disconnectFromBus("client");
        QDBusConnection::disconnectFromBus("service");
    }

    QDBusConnection connect(const QString& name) const
    {
        return QDBusConnection::connectToBus(bus.address(), name);
    }

    void announce(QDBusConnection& service, bool animations)
    {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                         QStringLiteral("org.freedesktop.portal.Settings"),
                                                         QStringLiteral("SettingChanged"));
        // The new value is sent as a variant, so the setting has to unwrap it to get the boolean.
        signal << QStringLiteral("org.gnome.desktop.interface") << QStringLiteral("enable-animations")
               << QVariant::fromValue(QDBusVariant(animations));
        service.send(signal);
    }

    vellomar::test::TestDbusDaemon bus;
};

} // namespace

TEST_F(PortalReduceMotionSettingTest, isOnWhileTheDesktopTurnsItsAnimationsOff)
{
    QDBusConnection service = connect("service");
    FakePortalSettings portal;
    ASSERT_TRUE(
        service.registerObject("/org/freedesktop/portal/desktop", &portal, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService("org.freedesktop.portal.Desktop"));

    PortalReduceMotionSetting setting(connect("client"));
    int changes = 0;
    // The callback runs while the returned handle lives. The initial read makes changes 1 and the
    // first announce makes it 2. After reset it stays at 2, while changed still fires.
    auto observer = setting.observeChanges([&changes] { ++changes; });
    QSignalSpy changed(&setting, &PortalReduceMotionSetting::changed);
    ASSERT_TRUE(changed.wait(10000));
    EXPECT_TRUE(setting.isOn());
    EXPECT_EQ(portal.reads, QStringList{"org.gnome.desktop.interface/enable-animations"});

    announce(service, true);
    ASSERT_TRUE(changed.wait(10000));
    EXPECT_FALSE(setting.isOn());
    EXPECT_EQ(changes, 2);

    observer.reset();
    announce(service, false);
    ASSERT_TRUE(changed.wait(10000));
    EXPECT_TRUE(setting.isOn());
    EXPECT_EQ(changes, 2);
}

TEST_F(PortalReduceMotionSettingTest, isOffWithoutAPortal)
{
    PortalReduceMotionSetting setting(connect("client"));
    QSignalSpy changed(&setting, &PortalReduceMotionSetting::changed);
    // No service owns the portal name, so no answer arrives and nothing changes within 300 ms.
    EXPECT_FALSE(changed.wait(300));
    EXPECT_FALSE(setting.isOn());
}

#include "PortalReduceMotionSettingTest.moc"
