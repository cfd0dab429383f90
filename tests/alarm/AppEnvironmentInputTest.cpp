#include "alarm/composition/AppEnvironment.h"
#include "platform/InputEvent.h"
#include "support/FakeEventTapBackend.h"
#include "support/FakeHotKeyRegistrar.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vellomar;
using TapKind = platform::EventTapBackend::TapKind;
namespace Type = platform::InputEventType;

namespace {

// The composition root's input lock, input trigger and arm shortcut, over fake taps and hot keys.
class AppEnvironmentInputTest : public ::testing::Test {
protected:
    AppEnvironmentInputTest()
    {
        services.clock = std::unique_ptr<platform::Clock>(&clock);
        services.defaults = std::make_unique<platform::UserDefaults>(dir.filePath("defaults.json"));
        services.eventTaps = std::unique_ptr<platform::EventTapBackend>(&taps);
        services.hotKeys = std::unique_ptr<platform::HotKeyRegistrar>(&hotKeys);
        environment = AppEnvironment::create(services);
        environment->start();
    }
    ~AppEnvironmentInputTest() override
    {
        environment.reset();
        // Owned by the fixture, not by the services.
        (void)services.clock.release();
        (void)services.eventTaps.release();
        (void)services.hotKeys.release();
    }

    QString state() { return environment->machine().state().toString(); }

    void armWithShortcut()
    {
        hotKeys.press();
        clock.advance(5);
    }

    test::LogCapture logs;
    QTemporaryDir dir;
    test::ManualClock clock;
    test::FakeEventTapBackend taps;
    test::FakeHotKeyRegistrar hotKeys;
    platform::Services services;
    std::shared_ptr<AppEnvironment> environment;
};

TEST_F(AppEnvironmentInputTest, theShortcutArmsOnlyWhileDisarmed)
{
    ASSERT_TRUE(hotKeys.registered);
    hotKeys.press();
    EXPECT_EQ(state(), "arming");
    EXPECT_EQ(logs.messages("app"), QStringList{"arm shortcut"});

    logs.clear();
    hotKeys.press();
    clock.advance(5);
    EXPECT_EQ(state(), "armed");
    hotKeys.press();
    EXPECT_EQ(state(), "armed");
    EXPECT_FALSE(logs.messages("app").contains("arm shortcut"));
}

TEST_F(AppEnvironmentInputTest, armingStartsTheInputLockOffAndArmedEngagesIt)
{
    hotKeys.press();
    auto* listening = taps.port(TapKind::listenOnly);
    auto* blocking = taps.port(TapKind::blocking);
    ASSERT_TRUE(listening && blocking);
    EXPECT_TRUE(listening->isEnabled);
    EXPECT_FALSE(blocking->isEnabled);
    EXPECT_EQ(blocking->mask, 0x5EFDC5CFEu);

    clock.advance(5);
    EXPECT_TRUE(blocking->isEnabled);
    EXPECT_TRUE(logs.messages("app").contains("input locked"));

    // Input swallowed by the lock reaches the machine as an input trigger.
    EXPECT_TRUE(taps.send(TapKind::blocking, {Type::mouseMoved}));
    EXPECT_EQ(state(), "grace(input)");
}

TEST_F(AppEnvironmentInputTest, disarmingReleasesTheLockAndStopsTheTrigger)
{
    armWithShortcut();
    ASSERT_EQ(taps.livePorts(), 2u);
    environment->completeDisarm();
    EXPECT_EQ(state(), "disarmed");
    EXPECT_EQ(taps.livePorts(), 0u);

    // The next arming creates new taps.
    armWithShortcut();
    EXPECT_EQ(taps.tapsCreated, 4);
    EXPECT_TRUE(taps.port(TapKind::blocking)->isEnabled);
}

TEST_F(AppEnvironmentInputTest, aRefusedInputLockIsMissingAccessibilityAndStopsTheTriggers)
{
    taps.refusesBlocking = true;
    hotKeys.press();
    EXPECT_EQ(state(), "disarmed");
    EXPECT_EQ(environment->machine().missingPermissions(), PermissionSet{Permission::accessibility});
    EXPECT_EQ(taps.livePorts(), 0u);
    EXPECT_EQ(logs.messages("app", platform::LogLevel::error),
              QStringList{"input lock unavailable: accessibility missing"});
}

TEST_F(AppEnvironmentInputTest, aRefusedInputTriggerIsMissingInputMonitoringBeforeTheLockIsTried)
{
    taps.refusesListening = true;
    hotKeys.press();
    EXPECT_EQ(environment->machine().missingPermissions(), PermissionSet{Permission::inputMonitoring});
    EXPECT_EQ(taps.tapsCreated, 0);
    EXPECT_EQ(logs.messages("app", platform::LogLevel::error),
              QStringList{"input trigger failed to start: inputMonitoring missing"});
}

} // namespace
