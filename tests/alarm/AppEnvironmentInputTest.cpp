/*
 * Drives the composition root's input handling through fake event taps, fake hot keys and a manual
 * clock. Pressing the fake hot key sends arm. Arming creates a listen-only tap for the input
 * trigger and a blocking tap for the input lock; the lock stays disabled until the clock passes 5
 * s. Disarming, or a refused tap, leaves no live taps, and a refused tap reports the matching
 * missing permission.
 */
#include "alarm/composition/AppEnvironment.h"
#include "platform/InputEvent.h"
#include "support/FakeServices.h"
#include "support/LogCapture.h"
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
        environment = AppEnvironment::create(fakes.services);
        // Started in the constructor so every test sees the environment as it is after launch.
        environment->start();
    }

    QString state() { return environment->machine().state().toString(); }

    // Arms through the hot key and advances past the arming delay, so the state reaches armed.
    void armWithShortcut()
    {
        hotKeys.press();
        clock.advance(5);
    }

    test::LogCapture logs;
    test::FakeServices fakes;
    // These references point into fakes, so fakes must be declared before them.
    test::ManualClock& clock = fakes.clock();
    test::FakeEventTapBackend& taps = fakes.eventTaps();
    test::FakeHotKeyRegistrar& hotKeys = fakes.hotKeys();
    std::shared_ptr<AppEnvironment> environment;
};

TEST_F(AppEnvironmentInputTest, theShortcutArmsOnlyWhileDisarmed)
{
    ASSERT_TRUE(hotKeys.registered);
    hotKeys.press();
    // A press while disarmed moves straight to arming and logs once. Later presses while arming or
    // armed change nothing and log nothing.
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
    // The lock's tap already exists during arming with its mask set, but it stays disabled until
    // the delay ends.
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
    // Each arming makes one listen-only tap and one blocking tap.
    ASSERT_EQ(taps.livePorts(), 2u);
    environment->completeDisarm();
    EXPECT_EQ(state(), "disarmed");
    EXPECT_EQ(taps.livePorts(), 0u);

    // The next arming creates new taps.
    armWithShortcut();
    // Taps are not reused: two per arming, so the second arming brings the count to four.
    EXPECT_EQ(taps.tapsCreated, 4);
    EXPECT_TRUE(taps.port(TapKind::blocking)->isEnabled);
}

TEST_F(AppEnvironmentInputTest, aRefusedInputLockIsMissingAccessibilityAndStopsTheTriggers)
{
    // Only the blocking tap is refused, so the listen-only tap is torn down again and arming ends
    // in disarmed with accessibility reported.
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
    // The listening refusal comes first, so no tap at all is created and the blocking tap is never
    // attempted.
    EXPECT_EQ(taps.tapsCreated, 0);
    EXPECT_EQ(logs.messages("app", platform::LogLevel::error),
              QStringList{"input trigger failed to start: inputMonitoring missing"});
    // The wake trigger, started first, is stopped again; the power trigger never starts.
    EXPECT_GT(fakes.workspaceNotifications().observersAdded, 0);
    EXPECT_EQ(fakes.workspaceNotifications().observerCount(), 0u);
    EXPECT_EQ(fakes.powerSources().notificationSourcesCreated, 0);
}

} // namespace
