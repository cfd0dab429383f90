/*
 * Checks that InputTrigger watches through a listening EventTap on a fake backend and reports a
 * key press as TriggerKind::input. It also checks that stop releases the tap's port and that a
 * refused tap becomes a missing input-monitoring permission.
 */
#include "alarm/InputTrigger.h"
#include "platform/InputEvent.h"
#include "support/FakeEventTapBackend.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

using namespace vellomar;
using TapKind = platform::EventTapBackend::TapKind;

namespace {

class InputTriggerTest : public ::testing::Test {
protected:
    test::ManualClock clock;
    test::FakeEventTapBackend backend;
    InputTrigger trigger{
        std::make_unique<EventTap>(EventTap::Mode::listen, EventTap::listenMask(), 1, backend, clock)};
};

TEST_F(InputTriggerTest, watchesThroughAnEnabledListeningTapAndEmitsItsKind)
{
    std::vector<TriggerKind> fired;
    // start returns nullopt once the tap is created and enabled.
    EXPECT_EQ(trigger.start([&fired](TriggerKind kind) { fired.push_back(kind); }), std::nullopt);
    const auto* port = backend.port(TapKind::listenOnly);
    ASSERT_NE(port, nullptr);
    EXPECT_TRUE(port->isEnabled);
    EXPECT_EQ(port->mask, EventTap::listenMask());

    backend.send(TapKind::listenOnly, {platform::InputEventType::keyDown, 0, 0});
    EXPECT_EQ(fired, std::vector<TriggerKind>{TriggerKind::input});

    trigger.stop();
    EXPECT_EQ(backend.livePorts(), 0u);
}

TEST_F(InputTriggerTest, aRefusedTapIsMissingInputMonitoring)
{
    // The fake refuses the listenOnly tap, so start reports the permission to ask for instead of
    // starting.
    backend.refusesListening = true;
    EXPECT_EQ(trigger.start([](TriggerKind) {}), TriggerStartError{Permission::inputMonitoring});
    trigger.stop();
}

} // namespace
