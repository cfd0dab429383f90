// test-main: gui
#include "alarm/composition/AppEnvironment.h"
#include "alarm/AppDataDirectory.h"
#include "support/FakeServices.h"
#include "support/LogCapture.h"
#include "support/LoopbackPushService.h"

#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace vellomar;

namespace {

// Input access that notes whether the arm shortcut was installed when the permissions were
// first probed.
class ShortcutObservingInputAccess final : public platform::InputAccess {
public:
    explicit ShortcutObservingInputAccess(const test::FakeHotKeyRegistrar& hotKeys) : m_hotKeys(hotKeys) {}

    mutable std::optional<bool> shortcutInstalledAtFirstProbe;

    bool canListenToInput() const override
    {
        if (!shortcutInstalledAtFirstProbe)
            shortcutInstalledAtFirstProbe = m_hotKeys.hasHandler();
        return true;
    }
    bool canGrabInput() const override { return true; }

private:
    const test::FakeHotKeyRegistrar& m_hotKeys;
};

TEST(AppEnvironmentTest, launchingInstallsTheShortcutAndThenRefreshesThePermissions)
{
    test::FakeServices fakes;
    auto inputAccess = std::make_unique<ShortcutObservingInputAccess>(fakes.hotKeys());
    auto* observer = inputAccess.get();
    fakes.services.inputAccess = std::move(inputAccess);
    fakes.location().status = platform::LocationAuthorizationStatus::denied;
    const auto environment = AppEnvironment::create(fakes.services);
    EXPECT_FALSE(environment->permissions().hasChecked());

    environment->start();
    test::drainEvents();

    EXPECT_EQ(observer->shortcutInstalledAtFirstProbe, true);
    EXPECT_TRUE(environment->permissions().hasChecked());
    EXPECT_EQ(environment->permissions().missing(), PermissionSet{Permission::location});
    EXPECT_EQ(environment->machine().state(), ArmingState::disarmed());
}

TEST(AppEnvironmentTest, theShortcutArmsAndTheInputLockEngages)
{
    test::LogCapture logs;
    test::FakeServices fakes;
    fakes.cameras().builtInAndExternal = {test::FakeCameraDevices::camera("Integrated Camera")};
    const auto environment = AppEnvironment::create(fakes.services);
    environment->start();

    fakes.hotKeys().press();
    test::drainEvents();
    fakes.clock().advance(5);

    EXPECT_EQ(environment->machine().state(), ArmingState::armed());
    EXPECT_EQ(logs.messages("app"), (QStringList{"arm shortcut", "input locked"}));
}

TEST(AppEnvironmentTest, aFalseAlarmLandsInTheDataFolderAndTheIncidentLog)
{
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toLocal8Bit()); // before the data folder is first computed
    ASSERT_TRUE(appDataDirectory().startsWith(data.path()));
    test::FakeServices fakes;
    const auto environment = AppEnvironment::create(fakes.services);

    environment->alarm().controller().recordFalseAlarm(TriggerKind::power, 2.34);
    fakes.recordWriter().runAll();

    EXPECT_EQ(FalseAlarmLog(appDataDirectory() + "/false-alarms.json").readAlarms()->size(), 1u);
    environment->incidentLog().reload();
    EXPECT_EQ(environment->incidentLog().falseAlarmStats()->count, 1);
}

// The application passes no authority, so the push services must chain to the system's; only
// whoever builds the composition can add one, as the end-to-end tests do.
TEST(AppEnvironmentTest, thePushServicesAuthorityComesOnlyFromTheBuilderOfTheComposition)
{
    test::LoopbackPushService pushService;
    ASSERT_TRUE(pushService.isRunning()) << "the loopback push service needs openssl and node";
    const test::TestBrowser browser{
        QByteArray::fromHex("0c5b9d7a1e4f3a2b8c6d5e4f3a2b1c0d9e8f7a6b5c4d3e2f1a0b9c8d7e6f5a41"),
        QByteArray::fromHex("0102030405060708090a0b0c0d0e0f10")};
    const IncidentInfo incident{QStringLiteral("6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8"), TriggerKind::power,
                                QDateTime::currentDateTimeUtc(), QStringLiteral("laptop"), PowerStatus{}};
    for (const bool handedIn : {false, true}) {
        SCOPED_TRACE(handedIn ? "authority handed in" : "the application's composition");
        test::LogCapture logs;
        test::FakeServices fakes;
        fakes.cloudDatabase().putRecord(
            test::browserListRecord({browser.subscription(pushService.url("/status/201/x"), "x")}));
        RemoteRoot::Options options;
        if (handedIn)
            options.pushServiceAuthorities = pushService.certificates();
        const auto environment = AppEnvironment::create(fakes.services, std::move(options));
        const std::size_t before = pushService.requests().size();

        QCoro::Task<> alerting = environment->remote().uploader().alertWithoutPhoto(incident);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return logs.messages("web-push").contains("browser alerted (x)") ||
                       !logs.messages("web-push", platform::LogLevel::error).isEmpty();
            },
            20000));
        EXPECT_EQ(pushService.requests().size() - before, handedIn ? 1u : 0u);
        if (!handedIn) {
            const QStringList failures = logs.messages("web-push", platform::LogLevel::error);
            ASSERT_EQ(failures.size(), 1);
            EXPECT_TRUE(failures[0].startsWith("browser alert failed: ")) << failures[0].toStdString();
        }
    }
}

} // namespace
