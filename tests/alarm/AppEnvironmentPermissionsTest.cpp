/*
 * Checks how the permission check gates arming in the composition root. Each Rig owns its own fake
 * services, which report one camera, and its own environment. A case edits the fakes or the built
 * environment, then arms and lets 5 s pass. Required permissions that fail send the machine back
 * to disarmed, with exactly those permissions listed and no trigger started. A denied location, no
 * camera, or an emergency code in place of touchID still lets it arm. The workspace observer count
 * serves throughout as the sign that the wake trigger is running.
 */
#include "alarm/composition/AppEnvironment.h"
#include "support/FakeServices.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <functional>

using namespace vellomar;
using platform::LocationAuthorizationStatus;

namespace {

// The composition root over fakes that grant everything until a case takes something away.
struct Rig {
    test::FakeServices fakes;
    std::shared_ptr<AppEnvironment> environment;
    test::LogCapture logs;

    // One camera by default, so the camera check has a device to ask about; the "no camera at all"
    // case clears this list.
    Rig() { fakes.cameras().builtInAndExternal = {test::FakeCameraDevices::camera("Integrated Camera")}; }
    // Kept apart from the constructor so a case can change the fakes before the environment is
    // created from them.
    void build() { environment = AppEnvironment::create(fakes.services); }
    ArmingStateMachine& machine() { return environment->machine(); }

    // Sends arm and lets the arming delay run out.
    void arm()
    {
        machine().send(ArmingEvent::arm());
        test::drainEvents();
        fakes.clock().advance(5);
    }
};

TEST(AppEnvironmentPermissionsTest, aMissingRequiredPermissionSendsArmingBackToDisarmed)
{
    struct Case {
        const char* name;
        std::function<void(Rig&)> arrange;
        PermissionSet missing;
    };
    // Each case names the exact missing set. Location never appears in it, even when it is denied
    // alongside others.
    const Case cases[] = {
        {"camera denied",
         [](Rig& r) { r.fakes.cameras().authorization = platform::CameraAuthorization::denied; },
         {Permission::camera}},
        {"no input listening",
         [](Rig& r) { r.fakes.inputAccess().listens = false; },
         {Permission::inputMonitoring}},
        {"no input grab", [](Rig& r) { r.fakes.inputAccess().grabs = false; }, {Permission::accessibility}},
        {"no cloud account",
         [](Rig& r) {
             r.fakes.cloudDatabase().accountStatusAnswer = platform::CloudAccountStatus::noAccount;
         },
         {Permission::iCloud}},
        {"no way to authenticate and no emergency code",
         [](Rig& r) { r.fakes.authentication().canUsePassword = false; },
         {Permission::touchID}},
        {"several at once, location left out",
         [](Rig& r) {
             // Both input flags off give two missing permissions; the denied location adds none.
             r.fakes.inputAccess().listens = r.fakes.inputAccess().grabs = false;
             r.fakes.location().status = LocationAuthorizationStatus::denied;
         },
         {Permission::inputMonitoring, Permission::accessibility}},
    };
    for (const Case& c : cases) {
        Rig r;
        c.arrange(r);
        // The fakes are changed before the environment is built from them.
        r.build();
        r.arm();
        EXPECT_EQ(r.machine().state(), ArmingState::disarmed()) << c.name;
        EXPECT_EQ(r.machine().missingPermissions(), c.missing) << c.name;
        // No workspace observers means the wake trigger never started.
        EXPECT_EQ(r.fakes.workspaceNotifications().observerCount(), 0u) << c.name << ": no trigger started";
    }
}

TEST(AppEnvironmentPermissionsTest, armingProceedsWithoutLocationOrWithAnEmergencyCodeInPlaceOfTouchID)
{
    struct Case {
        const char* name;
        std::function<void(Rig&)> arrange;
    };
    const Case cases[] = {
        {"location denied", [](Rig& r) { r.fakes.location().status = LocationAuthorizationStatus::denied; }},
        {"no camera at all",
         [](Rig& r) {
             r.fakes.cameras().builtInAndExternal.clear();
             r.fakes.cameras().authorization = platform::CameraAuthorization::notDetermined;
         }},
        {"no way to authenticate, but an emergency code",
         [](Rig& r) {
             r.fakes.authentication().canUsePassword = false;
             r.environment->emergencyCode().setCode(QStringLiteral("2468"));
         }},
    };
    for (const Case& c : cases) {
        Rig r;
        // Built before arrange, because the emergency-code case sets the code on the environment
        // itself.
        r.build();
        c.arrange(r);
        r.arm();
        EXPECT_EQ(r.machine().state(), ArmingState::armed()) << c.name;
        EXPECT_EQ(r.machine().missingPermissions(), PermissionSet{}) << c.name;
        // hasChecked shows that arming ran the permission refresh.
        EXPECT_TRUE(r.environment->permissions().hasChecked()) << c.name;
        EXPECT_GT(r.fakes.workspaceNotifications().observerCount(), 0u)
            << c.name << ": the wake trigger runs";
    }
}

TEST(AppEnvironmentPermissionsTest, armingCancelledDuringTheRefreshStartsNoTrigger)
{
    Rig r;
    r.build();
    // Holding the cloud database call keeps the permission refresh waiting, so the disarm below
    // arrives mid-refresh.
    r.fakes.cloudDatabase().holdCalls = true;
    r.machine().send(ArmingEvent::arm());
    test::drainEvents();
    ASSERT_EQ(r.fakes.cloudDatabase().heldCalls(), 1u);

    // Disarm lands while the refresh is held. Releasing the refresh afterwards must not let its
    // late answer arm the machine or start triggers.
    r.machine().send(ArmingEvent::disarmRequested());
    r.fakes.cloudDatabase().releaseCalls();
    test::drainEvents();
    // Advancing past the arming delay shows that no ready event was left pending.
    r.fakes.clock().advance(5);

    EXPECT_EQ(r.machine().state(), ArmingState::disarmed());
    EXPECT_EQ(r.fakes.workspaceNotifications().observerCount(), 0u);
}

TEST(AppEnvironmentPermissionsTest, launchingRefreshesThePermissions)
{
    Rig r;
    r.fakes.location().status = LocationAuthorizationStatus::denied;
    r.build();
    // Creating the environment checks nothing. start runs the refresh, and draining events lets it
    // finish.
    EXPECT_FALSE(r.environment->permissions().hasChecked());
    r.environment->start();
    test::drainEvents();
    EXPECT_TRUE(r.environment->permissions().hasChecked());
    // Location is listed as missing here, even though the cases above show it does not block
    // arming.
    EXPECT_EQ(r.environment->permissions().missing(), PermissionSet{Permission::location});
    EXPECT_EQ(r.machine().state(), ArmingState::disarmed());
}

} // namespace
