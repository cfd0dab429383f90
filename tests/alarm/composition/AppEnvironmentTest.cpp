// test-main: gui
#include "alarm/composition/AppEnvironment.h"
#include "alarm/AppDataDirectory.h"
#include "support/FakeServices.h"
#include "support/LogCapture.h"

#include <QTemporaryDir>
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

} // namespace
