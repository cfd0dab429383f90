// test-main: gui
#include "alarm/composition/AppEnvironment.h"
#include "support/FakeServices.h"

#include <gtest/gtest.h>

using namespace vellomar;

namespace {

// The delays the application is built with: arming lasts 5 seconds before the alarm watches,
// and a trigger leaves the owner 4 seconds of grace before the incident starts.
TEST(AppTimingsTest, armingLastsFiveSecondsAndGraceFour)
{
    test::FakeServices fakes;
    const auto environment = AppEnvironment::create(fakes.services);
    environment->start();
    test::drainEvents();
    const ArmingStateMachine& machine = environment->machine();

    fakes.hotKeys().press();
    test::drainEvents();
    ASSERT_EQ(machine.state(), ArmingState::arming());
    fakes.clock().advance(4.9);
    EXPECT_EQ(machine.state(), ArmingState::arming());
    fakes.clock().advance(0.1);
    ASSERT_EQ(machine.state(), ArmingState::armed());

    fakes.workspaceNotifications().post(platform::WorkspaceNotification::didWake);
    test::drainEvents();
    ASSERT_EQ(machine.state(), ArmingState::grace(TriggerKind::wake));
    fakes.clock().advance(3.9);
    EXPECT_EQ(machine.state(), ArmingState::grace(TriggerKind::wake));
    fakes.clock().advance(0.1);
    EXPECT_EQ(machine.state(), ArmingState::incident(TriggerKind::wake));
}

} // namespace
