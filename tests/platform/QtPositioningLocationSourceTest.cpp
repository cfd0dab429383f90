#include "platform/linux/location/QtPositioningLocationSource.h"
#include "alarm/LocationProvider.h"
#include "support/LogCapture.h"
#include "support/TestServers.h"

#include <QDBusConnection>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vellomar;
using platform::LocationAuthorizationStatus;
using platform::LocationUpdateStream;
using platform::QtPositioningLocationSource;

namespace {

// GeoClue's manager, as far as the authorization check reads it.
class FakeGeoClueManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.GeoClue2.Manager")
    Q_PROPERTY(uint AvailableAccuracyLevel MEMBER availableAccuracyLevel)
public:
    uint availableAccuracyLevel = 8; // exact
};

class QtPositioningLocationSourceTest : public ::testing::Test {
protected:
    // A private system bus, so the GeoClue plugin never meets the machine's own service.
    static void SetUpTestSuite()
    {
        systemBus = new test::TestDbusDaemon;
        ASSERT_TRUE(systemBus->isRunning());
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", systemBus->address().toUtf8());
    }
    static void TearDownTestSuite()
    {
        delete systemBus;
        systemBus = nullptr;
    }

    // Serves a fake GeoClue manager on the private bus.
    void serveGeoClue(uint availableAccuracyLevel)
    {
        QDBusConnection connection =
            QDBusConnection::connectToBus(systemBus->address(), QStringLiteral("fake-geoclue"));
        geoClue.availableAccuracyLevel = availableAccuracyLevel;
        ASSERT_TRUE(connection.registerObject(QStringLiteral("/org/freedesktop/GeoClue2/Manager"), &geoClue,
                                              QDBusConnection::ExportAllProperties));
        ASSERT_TRUE(connection.registerService(QStringLiteral("org.freedesktop.GeoClue2")));
    }

    void TearDown() override { QDBusConnection::disconnectFromBus(QStringLiteral("fake-geoclue")); }

    QtPositioningLocationSource geoClueSource()
    {
        return QtPositioningLocationSource(
            QtPositioningLocationSource::geoClueSourceName,
            {{QStringLiteral("desktopId"), QStringLiteral("org.vellomar.Test")}}, defaults);
    }

    static inline test::TestDbusDaemon* systemBus = nullptr;
    FakeGeoClueManager geoClue;
    QTemporaryDir folder;
    platform::UserDefaults defaults{folder.filePath(QStringLiteral("defaults.json"))};
};

TEST_F(QtPositioningLocationSourceTest, anNmeaReplayYieldsACoarseLocationThroughTheProvider)
{
    const QString replay = qEnvironmentVariable("VELLOMAR_TEST_FIXTURES") + QStringLiteral("/location.nmea");
    QtPositioningLocationSource source(QStringLiteral("nmea"), {{QStringLiteral("nmea.source"), replay}},
                                       defaults);
    EXPECT_EQ(QCoro::waitFor(source.authorizationStatus()), LocationAuthorizationStatus::authorizedAlways);

    // The timeout only bounds a broken replay; the first fix arrives at once.
    test::LogCapture logs;
    platform::SystemClock clock;
    LocationProvider provider(source, clock);
    const std::optional<CoarseLocation> location = QCoro::waitFor(provider.coarseLocation(10));

    // 48°07.038'N 11°31.000'E, a replay without an accuracy.
    ASSERT_TRUE(location.has_value()) << logs.messages().join("; ").toStdString();
    EXPECT_DOUBLE_EQ(location->latitude, 48.12);
    EXPECT_DOUBLE_EQ(location->longitude, 11.52);
    EXPECT_DOUBLE_EQ(location->accuracy, 1000);
    EXPECT_EQ(logs.messages("location"), QStringList{});
}

TEST_F(QtPositioningLocationSourceTest, anUnknownSourceIsRestrictedAndItsUpdatesFail)
{
    QtPositioningLocationSource source(QStringLiteral("no-such-source"), {}, defaults);
    EXPECT_EQ(QCoro::waitFor(source.authorizationStatus()), LocationAuthorizationStatus::restricted);
    auto updates = source.liveUpdates();
    const auto event = QCoro::waitFor(updates->next({}));
    EXPECT_TRUE(std::holds_alternative<LocationUpdateStream::Failed>(event));
}

TEST_F(QtPositioningLocationSourceTest, geoClueDecidesTheAuthorization)
{
    QtPositioningLocationSource source = geoClueSource();
    EXPECT_EQ(QCoro::waitFor(source.authorizationStatus()), LocationAuthorizationStatus::restricted)
        << "no GeoClue on the bus";

    serveGeoClue(0);
    EXPECT_EQ(QCoro::waitFor(source.authorizationStatus()), LocationAuthorizationStatus::denied)
        << "location services off";

    geoClue.availableAccuracyLevel = 4;
    EXPECT_EQ(QCoro::waitFor(source.authorizationStatus()), LocationAuthorizationStatus::notDetermined)
        << "GeoClue not asked yet";

    // Asking once settles it, also for the next launch.
    source.requestWhenInUseAuthorization();
    EXPECT_EQ(QCoro::waitFor(source.authorizationStatus()), LocationAuthorizationStatus::authorizedAlways);
    platform::UserDefaults reloaded(defaults.filePath());
    QtPositioningLocationSource nextLaunch(QtPositioningLocationSource::geoClueSourceName, {}, reloaded);
    EXPECT_EQ(QCoro::waitFor(nextLaunch.authorizationStatus()),
              LocationAuthorizationStatus::authorizedAlways);
    geoClue.availableAccuracyLevel = 0;
    EXPECT_EQ(QCoro::waitFor(nextLaunch.authorizationStatus()), LocationAuthorizationStatus::denied);
}

TEST_F(QtPositioningLocationSourceTest, geoClueUpdatesFailWhenTheServiceCannotBeReached)
{
    QtPositioningLocationSource source = geoClueSource();
    auto updates = source.liveUpdates();
    const auto event = QCoro::waitFor(updates->next({}));
    ASSERT_TRUE(std::holds_alternative<LocationUpdateStream::Failed>(event));
    EXPECT_FALSE(std::get<LocationUpdateStream::Failed>(event).description.isEmpty());
}

} // namespace

#include "QtPositioningLocationSourceTest.moc"
