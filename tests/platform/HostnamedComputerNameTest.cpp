#include "platform/linux/hostname/HostnamedComputerName.h"
#include "support/TestServers.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QSysInfo>
#include <gtest/gtest.h>

using namespace vellomar;
using platform::HostnamedComputerName;

namespace {

// hostnamed's two name properties on a private bus.
class FakeHostname1 : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.hostname1")
    Q_PROPERTY(QString PrettyHostname MEMBER prettyHostname SCRIPTABLE true)
    Q_PROPERTY(QString StaticHostname MEMBER staticHostname SCRIPTABLE true)
public:
    QString prettyHostname;
    QString staticHostname;
};

class HostnamedComputerNameTest : public ::testing::Test {
protected:
    // Named connections outlive the test; the next test's bus is another daemon.
    ~HostnamedComputerNameTest() override
    {
        QDBusConnection::disconnectFromBus(serviceSide.name());
        QDBusConnection::disconnectFromBus(appSide.name());
    }

    void publish()
    {
        ASSERT_TRUE(serviceSide.registerService(QStringLiteral("org.freedesktop.hostname1")));
        ASSERT_TRUE(serviceSide.registerObject(QStringLiteral("/org/freedesktop/hostname1"), &hostname1,
                                               QDBusConnection::ExportScriptableProperties));
    }

    // The name once the computer name has heard from the bus: its answer, or the call's failure,
    // which comes 5 s after the call at most.
    std::optional<QString> answeredName(HostnamedComputerName& name)
    {
        QSignalSpy refreshed(&name, &HostnamedComputerName::refreshed);
        EXPECT_TRUE(refreshed.wait(30000));
        return name.localizedName();
    }

    test::TestDbusDaemon bus;
    QDBusConnection serviceSide =
        QDBusConnection::connectToBus(bus.address(), QStringLiteral("fake-hostname1"));
    QDBusConnection appSide = QDBusConnection::connectToBus(bus.address(), QStringLiteral("app"));
    FakeHostname1 hostname1;
};

TEST_F(HostnamedComputerNameTest, thePrettyHostnameComesFirstThenTheStaticOne)
{
    struct Case {
        QString pretty;
        QString staticName;
        QString expected;
    };
    const Case cases[] = {
        {"Anna's Laptop", "anna-x1", "Anna's Laptop"},
        {"", "anna-x1", "anna-x1"},
        {"  ", "anna-x1", "anna-x1"},
    };
    publish();
    for (const Case& c : cases) {
        hostname1.prettyHostname = c.pretty;
        hostname1.staticHostname = c.staticName;
        HostnamedComputerName name(appSide);
        EXPECT_EQ(answeredName(name), c.expected) << c.pretty.toStdString();
    }
}

TEST_F(HostnamedComputerNameTest, followsARenameThatHostnamedAnnounces)
{
    hostname1.prettyHostname = QStringLiteral("Old Name");
    publish();
    HostnamedComputerName name(appSide);
    ASSERT_EQ(answeredName(name), "Old Name");

    hostname1.prettyHostname = QStringLiteral("New Name");
    QDBusMessage changed = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/hostname1"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("PropertiesChanged"));
    changed << QStringLiteral("org.freedesktop.hostname1") << QVariantMap{} << QStringList{"PrettyHostname"};
    serviceSide.send(changed);
    EXPECT_EQ(answeredName(name), "New Name");
}

// The bus answering at once with an error, or a bus never connected whose call fails as it is
// made: the answer still comes once the name is made, and the name is the kernel's.
TEST_F(HostnamedComputerNameTest, withoutHostnamedTheKernelHostnameIsTheName)
{
    const struct {
        const char* name;
        QDBusConnection bus;
    } cases[] = {
        {"no hostnamed on the bus", appSide},
        {"no bus", QDBusConnection(QStringLiteral("never connected"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostnamedComputerName name(c.bus);
        EXPECT_EQ(answeredName(name), QSysInfo::machineHostName());
    }
}

} // namespace

#include "HostnamedComputerNameTest.moc"
