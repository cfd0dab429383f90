/*
 * Tests AlarmController and its arming state machine through an AlarmRig of fakes. Each test
 * drives the alarm with machine events, key presses and a manual clock, then checks the state, the
 * event taps, the seam call log and the captured log lines. Most tests use the fixture's rig and
 * call build before acting. Table tests build a fresh rig for each case, so no state carries from
 * one case to the next. Arming enables the blocking tap after five virtual seconds, and a trigger
 * then opens a four-second grace period that ends in an incident unless a disarm arrives first.
 */
#include "alarm/AlarmController.h"
#include "platform/InputEvent.h"
#include "support/AlarmRig.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

using namespace vellomar;
using platform::LocationAuthorizationStatus;
using TapKind = platform::EventTapBackend::TapKind;
namespace Type = platform::InputEventType;

namespace {

// dKey pressed with these flags is the chord that opens emergency-code entry; the value goes to
// handleKeyDown as it stands.
constexpr quint64 chordFlags = 0x40000 | 0x80000 | 0x100000;
constexpr quint16 dKey = 2, returnKey = 36, aKey = 0;
// Holds the key code for each digit, indexed by the digit, so typeCode("2468") sends digitKeys[2]
// == 19 first.
const quint16 digitKeys[10] = {29, 18, 19, 20, 21, 23, 22, 26, 28, 25};

// The controller over the alarm core and fake services: virtual time, settings in a temporary
// folder, an authentication prompt that the test answers and recording seams.
class AlarmControllerTest : public ::testing::Test {
protected:
    // Declared before rig, so the capture is constructed before the rig and its controller.
    test::LogCapture logs;
    test::AlarmRig rig;
    // These references point into rig.fakes, so they must stay declared after rig to bind to a
    // constructed object.
    test::ManualClock& clock = rig.fakes.clock();
    test::FakeLocalAuthentication& authentication = rig.fakes.authentication();
    test::FakeEventTapBackend& taps = rig.fakes.eventTaps();

    AlarmControllerTest()
    {
        // Gives the fixture rig one camera so the camera requirement is met; tests that build
        // their own rig add the same camera themselves.
        rig.fakes.cameras().builtInAndExternal = {test::FakeCameraDevices::camera("Integrated Camera")};
    }

    ArmingStateMachine& machine() { return rig.machine(); }
    AlarmController& controller() { return rig.controller(); }
    // Returns the state as text, such as "grace(input)", so the checks can compare it with a
    // string.
    QString state() { return machine().state().toString(); }

    void arm()
    {
        rig.arm();
        ASSERT_EQ(machine().state(), ArmingState::armed());
    }
    // From armed, an input trigger moves the machine to grace(input); drainEvents lets the queued
    // transition run before the check.
    void enterGrace()
    {
        arm();
        machine().send(ArmingEvent::trigger(TriggerKind::input));
        test::drainEvents();
        ASSERT_EQ(machine().state(), ArmingState::grace(TriggerKind::input));
    }
    // Types a code the way the controller reads it: the chord opens entry, each digit goes through
    // digitKeys and Return submits. Only the characters '0' to '9' are expected.
    void typeCode(const char* digits)
    {
        controller().handleKeyDown(dKey, chordFlags);
        for (const char* d = digits; *d; ++d)
            controller().handleKeyDown(digitKeys[*d - '0'], 0);
        controller().handleKeyDown(returnKey, 0);
        test::drainEvents();
    }
    // The grace period started at 4 s; a codeEntryStarted restarts it with 15 s.
    void expectGraceEndsAfter(double seconds)
    {
        clock.advance(seconds - 0.1);
        EXPECT_EQ(machine().state().is(), ArmingState::Case::grace);
        clock.advance(0.2);
        EXPECT_EQ(machine().state().is(), ArmingState::Case::incident);
    }
};

// Arming policy: which missing permissions block arming.

TEST_F(AlarmControllerTest, aMissingRequiredPermissionSendsArmingBackToDisarmed)
{
    // Each case changes fakes before build and names the exact permission set the machine must
    // report.
    struct Case {
        const char* name;
        std::function<void(test::AlarmRig&)> arrange;
        PermissionSet missing;
    };
    const Case cases[] = {
        {"camera denied",
         [](test::AlarmRig& r) { r.fakes.cameras().authorization = platform::CameraAuthorization::denied; },
         {Permission::camera}},
        {"no input listening",
         [](test::AlarmRig& r) { r.fakes.inputAccess().listens = false; },
         {Permission::inputMonitoring}},
        {"no input grab",
         [](test::AlarmRig& r) { r.fakes.inputAccess().grabs = false; },
         {Permission::accessibility}},
        {"no cloud account",
         [](test::AlarmRig& r) {
             // A missing cloud account blocks arming as the iCloud permission.
             r.fakes.cloudDatabase().accountStatusAnswer = platform::CloudAccountStatus::noAccount;
         },
         {Permission::iCloud}},
        {"no way to authenticate and no emergency code",
         [](test::AlarmRig& r) { r.fakes.authentication().canUsePassword = false; },
         {Permission::touchID}},
        {"several at once, location left out",
         [](test::AlarmRig& r) {
             r.fakes.inputAccess().listens = r.fakes.inputAccess().grabs = false;
             // Location is denied here too, yet the expected set leaves it out, because location
             // does not block arming.
             r.fakes.location().status = LocationAuthorizationStatus::denied;
         },
         {Permission::inputMonitoring, Permission::accessibility}},
    };
    // Uses a fresh rig for each case and adds the camera before arrange, so only the case's own
    // change is missing.
    for (const Case& c : cases) {
        test::AlarmRig r;
        r.fakes.cameras().builtInAndExternal = {test::FakeCameraDevices::camera("Integrated Camera")};
        c.arrange(r);
        r.build();
        r.arm();
        EXPECT_EQ(r.machine().state(), ArmingState::disarmed()) << c.name;
        EXPECT_EQ(r.machine().missingPermissions(), c.missing) << c.name;
        // A blocked arming starts no trigger observer and no remote disarm.
        EXPECT_EQ(r.fakes.workspaceNotifications().observerCount(), 0u) << c.name << ": no trigger started";
        EXPECT_FALSE(r.seams.calls.contains("remoteDisarm.start")) << c.name;
    }
}

// Location denied, no camera at all, or an emergency code in place of authentication each leave
// arming unblocked.
TEST_F(AlarmControllerTest, armingProceedsWithoutLocationOrWithAnEmergencyCodeInPlaceOfTouchID)
{
    struct Case {
        const char* name;
        std::function<void(test::AlarmRig&)> arrange;
    };
    const Case cases[] = {
        {"location denied",
         [](test::AlarmRig& r) { r.fakes.location().status = LocationAuthorizationStatus::denied; }},
        {"no camera at all",
         [](test::AlarmRig& r) {
             // With no camera attached, an undetermined camera authorization does not block
             // arming.
             r.fakes.cameras().builtInAndExternal.clear();
             r.fakes.cameras().authorization = platform::CameraAuthorization::notDetermined;
         }},
        {"no way to authenticate, but an emergency code",
         [](test::AlarmRig& r) {
             r.fakes.authentication().canUsePassword = false;
             r.emergencyCode().setCode(QStringLiteral("2468"));
         }},
    };
    for (const Case& c : cases) {
        test::AlarmRig r;
        r.fakes.cameras().builtInAndExternal = {test::FakeCameraDevices::camera("Integrated Camera")};
        r.build();
        // Here arrange runs after build, and the permission check made while arming still sees the
        // change.
        c.arrange(r);
        r.arm();
        EXPECT_EQ(r.machine().state(), ArmingState::armed()) << c.name;
        EXPECT_EQ(r.machine().missingPermissions(), PermissionSet{}) << c.name;
        // hasChecked shows that the permissions were actually evaluated rather than skipped.
        EXPECT_TRUE(r.permissions().hasChecked()) << c.name;
        EXPECT_GT(r.fakes.workspaceNotifications().observerCount(), 0u)
            << c.name << ": the wake trigger runs";
    }
}

TEST_F(AlarmControllerTest, armingCancelledDuringTheRefreshStartsNothing)
{
    rig.build();
    // Holds the cloud account call, so the arming stays inside its permission refresh until the
    // call is released.
    rig.fakes.cloudDatabase().holdCalls = true;
    machine().send(ArmingEvent::arm());
    test::drainEvents();
    ASSERT_EQ(rig.fakes.cloudDatabase().heldCalls(), 1u);

    // The disarm request arrives while the refresh is pending; the later release must not resume
    // the arming.
    machine().send(ArmingEvent::disarmRequested());
    rig.fakes.cloudDatabase().releaseCalls();
    test::drainEvents();
    // Five seconds would be enough to engage the lock if anything had started.
    clock.advance(5);

    EXPECT_EQ(machine().state(), ArmingState::disarmed());
    EXPECT_EQ(rig.fakes.workspaceNotifications().observerCount(), 0u);
    EXPECT_EQ(taps.tapsCreated, 0);
    // Only the stop appears, because remote disarm was never started.
    EXPECT_EQ(rig.seams.calls, QStringList{"remoteDisarm.stop"});
}

// Starting and stopping the triggers, the input lock and the seams.

TEST_F(AlarmControllerTest, armingStartsTheTriggersTheLockOffThenRemoteDisarmAndTheBrowserList)
{
    rig.build();
    machine().send(ArmingEvent::arm());
    test::drainEvents();
    auto* listening = taps.port(TapKind::listenOnly);
    auto* blocking = taps.port(TapKind::blocking);
    ASSERT_TRUE(listening && blocking);
    EXPECT_TRUE(listening->isEnabled);
    // The blocking tap exists from the start of arming but stays disabled until the five-second
    // delay has passed.
    EXPECT_FALSE(blocking->isEnabled);
    // The mask is compared as a fixed value, so any change to the set of events the lock blocks
    // fails here.
    EXPECT_EQ(blocking->mask, 0x5EFDC5CFEu);
    // Remote disarm starts before the browser list loads its devices.
    EXPECT_EQ(rig.seams.calls, (QStringList{"remoteDisarm.start", "browserList.loadDevices"}));

    clock.advance(5);
    EXPECT_TRUE(blocking->isEnabled);
    EXPECT_TRUE(logs.messages("app").contains("input locked"));

    // Input swallowed by the lock reaches the machine as an input trigger.
    EXPECT_TRUE(taps.send(TapKind::blocking, {Type::mouseMoved}));
    EXPECT_EQ(state(), "grace(input)");
}

TEST_F(AlarmControllerTest, disarmingReleasesTheLockAndStopsTheTriggersAndRemoteDisarm)
{
    rig.build();
    arm();
    // While armed there is one listen-only tap and one blocking tap.
    ASSERT_EQ(taps.livePorts(), 2u);
    // Cleared so that only the calls made by the disarm are compared.
    rig.seams.calls.clear();
    controller().completeDisarm();
    EXPECT_EQ(state(), "disarmed");
    EXPECT_EQ(taps.livePorts(), 0u);
    EXPECT_EQ(rig.fakes.workspaceNotifications().observerCount(), 0u);
    EXPECT_EQ(rig.seams.calls, QStringList{"remoteDisarm.stop"});

    // The next arming creates new taps.
    arm();
    // Each arming creates two taps, so 2 from the first arming plus 2 new ones gives 4; old taps
    // are not reused.
    EXPECT_EQ(taps.tapsCreated, 4);
    EXPECT_TRUE(taps.port(TapKind::blocking)->isEnabled);
}

TEST_F(AlarmControllerTest, aRefusedInputLockIsMissingAccessibilityAndStopsTheTriggers)
{
    // The fake refuses to create the blocking tap, and the controller reports that refusal as the
    // accessibility permission.
    taps.refusesBlocking = true;
    rig.build();
    machine().send(ArmingEvent::arm());
    test::drainEvents();
    EXPECT_EQ(state(), "disarmed");
    EXPECT_EQ(machine().missingPermissions(), PermissionSet{Permission::accessibility});
    EXPECT_EQ(taps.livePorts(), 0u);
    EXPECT_EQ(logs.messages("app", platform::LogLevel::error),
              QStringList{"input lock unavailable: accessibility missing"});
    // Remote disarm never starts when the lock fails.
    EXPECT_FALSE(rig.seams.calls.contains("remoteDisarm.start"));
}

TEST_F(AlarmControllerTest, aRefusedInputTriggerIsMissingInputMonitoringBeforeTheLockIsTried)
{
    // Refusing the listen-only tap fails the input trigger before the blocking tap is requested,
    // so no tap is created at all.
    taps.refusesListening = true;
    rig.build();
    machine().send(ArmingEvent::arm());
    test::drainEvents();
    EXPECT_EQ(machine().missingPermissions(), PermissionSet{Permission::inputMonitoring});
    EXPECT_EQ(taps.tapsCreated, 0);
    EXPECT_EQ(logs.messages("app", platform::LogLevel::error),
              QStringList{"input trigger failed to start: inputMonitoring missing"});
    // The wake trigger, started first, is stopped again; the power trigger never starts.
    EXPECT_GT(rig.fakes.workspaceNotifications().observersAdded, 0);
    EXPECT_EQ(rig.fakes.workspaceNotifications().observerCount(), 0u);
    EXPECT_EQ(rig.fakes.powerSources().notificationSourcesCreated, 0);
}

TEST_F(AlarmControllerTest, theIncidentStartsAndStopsThroughItsSeam)
{
    rig.build();
    enterGrace();
    rig.seams.calls.clear();
    // Four seconds of grace end in the incident, and the seam logs its start with the trigger
    // kind.
    clock.advance(4);
    EXPECT_EQ(state(), "incident(input)");
    controller().completeDisarm();
    // Disarming from an incident stops the incident before it stops remote disarm.
    EXPECT_EQ(rig.seams.calls, (QStringList{"incident.start(input)", "incident.stop", "remoteDisarm.stop"}));
}

// Closing the application's display connection, or a signal, ends the process: while armed,
// the incident the state stands for is recorded first (an armed alarm counts it as input).
TEST_F(AlarmControllerTest, anEndWhileArmedRecordsTheIncidentOfTheState)
{
    rig.build();
    QStringList seen;
    // Records one line per end, made of the state text and the seam calls that the end produced.
    const auto endNow = [&] {
        rig.seams.calls.clear();
        controller().recordIncidentBeforeTheEnd(QStringLiteral("display connection closed"));
        seen << state() + ": " + rig.seams.calls.join(", ");
    };
    // While disarmed there is nothing to record.
    endNow();
    arm();
    endNow();
    // A power trigger makes the recorded kind power through both grace and incident.
    machine().send(ArmingEvent::trigger(TriggerKind::power));
    test::drainEvents();
    endNow();
    clock.advance(4);
    endNow();
    controller().completeDisarm();
    arm();
    // disarmRequested from armed gives disarming(armed), which still records input.
    machine().send(ArmingEvent::disarmRequested());
    test::drainEvents();
    endNow();
    EXPECT_EQ(seen, (QStringList{"disarmed: ", "armed: incident.recordBeforeTheEnd(input)",
                                 "grace(power): incident.recordBeforeTheEnd(power)",
                                 "incident(power): incident.recordBeforeTheEnd(power)",
                                 "disarming(armed): incident.recordBeforeTheEnd(input)"}));
    // Five ends produce four display lines, so the end while disarmed logs nothing with that text.
    EXPECT_EQ(logs.messages("app").filter("display").size(), 4);
}

TEST_F(AlarmControllerTest, aRemoteDisarmDisarmsWithoutThePrompt)
{
    rig.build();
    enterGrace();
    // The controller installs this callback when it starts remote disarm.
    ASSERT_TRUE(rig.seams.remoteDisarm.onDisarm);
    const auto prompts = authentication.evaluating();
    ASSERT_EQ(prompts.size(), 1u);
    rig.seams.remoteDisarm.onDisarm();
    test::drainEvents();
    EXPECT_EQ(state(), "disarmed");
    // The open prompt is invalidated, so it cannot answer the machine after the disarm.
    EXPECT_TRUE(prompts.front()->isInvalidated);
}

TEST_F(AlarmControllerTest, withoutSeamsTheAlarmStillArmsRunsAndDisarms)
{
    // false builds the rig without seams; the controller must arm, run and disarm with none
    // installed, and the call log stays empty.
    test::AlarmRig r(false);
    r.fakes.cameras().builtInAndExternal = {test::FakeCameraDevices::camera("Integrated Camera")};
    r.build();
    r.arm();
    ASSERT_EQ(r.machine().state(), ArmingState::armed());
    r.machine().send(ArmingEvent::trigger(TriggerKind::power));
    r.fakes.clock().advance(4);
    EXPECT_EQ(r.machine().state(), ArmingState::incident(TriggerKind::power));
    r.controller().completeDisarm();
    EXPECT_EQ(r.machine().state(), ArmingState::disarmed());
    EXPECT_TRUE(r.seams.calls.isEmpty());
}

// The arm shortcut.

TEST_F(AlarmControllerTest, theShortcutArmsOnlyWhileDisarmed)
{
    rig.build();
    controller().armShortcutPressed();
    EXPECT_EQ(state(), "arming");
    EXPECT_EQ(logs.messages("app"), QStringList{"arm shortcut"});

    logs.clear();
    // A second press while arming changes nothing and logs nothing, which the final check confirms
    // against the cleared log.
    controller().armShortcutPressed();
    clock.advance(5);
    EXPECT_EQ(state(), "armed");
    // A press while armed is ignored as well.
    controller().armShortcutPressed();
    EXPECT_EQ(state(), "armed");
    EXPECT_FALSE(logs.messages("app").contains("arm shortcut"));
}

// Key presses under the input lock: the password prompt and the emergency code.

TEST_F(AlarmControllerTest, theFirstKeyOfAPasswordPromptGivesFifteenSecondsOnce)
{
    rig.build();
    enterGrace();
    ASSERT_TRUE(rig.authenticator().isAskingForPassword());
    // The first key in the open prompt notes typing and opens a 15 s window.
    controller().handleKeyDown(aKey, 0);
    EXPECT_TRUE(rig.authenticator().hasNotedTyping());
    clock.advance(10);
    controller().handleKeyDown(aKey, 0); // would restart the window if it counted again
    // The key arrived 10 s ago, so 5 s remain: grace ends 15 s after the first key, not the
    // second.
    expectGraceEndsAfter(5);
}

TEST_F(AlarmControllerTest, thePasswordPromptLetsTypingPassTheLockWhileItIsUp)
{
    rig.build();
    enterGrace();
    EXPECT_TRUE(taps.port(TapKind::blocking)->isEnabled);
    ASSERT_TRUE(rig.authenticator().isAskingForPassword());
    // false means the key passes through the lock, because the prompt needs the typing.
    EXPECT_FALSE(taps.send(TapKind::blocking, {Type::keyDown, aKey, 0}));
    // A failed reply closes the prompt, after which the lock swallows keys again.
    authentication.evaluating().front()->reply(false);
    test::drainEvents();
    EXPECT_TRUE(taps.send(TapKind::blocking, {Type::keyDown, aKey, 0}));
}

TEST_F(AlarmControllerTest, theEmergencyChordGivesFifteenSecondsOnlyWhenAnEntryBegins)
{
    authentication.canUsePassword = false; // no prompt, so only the chord extends the grace period
    rig.build();
    ASSERT_TRUE(rig.emergencyCode().setCode(QStringLiteral("2468")));
    enterGrace();
    // The chord begins an entry, which gives 15 s.
    controller().handleKeyDown(dKey, chordFlags);
    EXPECT_TRUE(rig.emergencyCode().isEntering());
    clock.advance(10);
    controller().handleKeyDown(dKey, chordFlags); // restarts the entry, not the grace period
    // 5 s remain after the 10 s wait, so the second chord added no time.
    expectGraceEndsAfter(5);
}

// Code entry extends the grace period for at most a minute from the first entry of an arming:
// an owner typing is unaffected, a stranger repeating the chord or reopening the prompt reaches
// the incident all the same.
TEST_F(AlarmControllerTest, codeEntryExtendsTheGracePeriodForAMinuteFromTheFirstEntryAtMost)
{
    // chordThenEscape begins and then abandons an entry; typeInThePrompt types one key;
    // dismissAndReopenThePrompt fails the open prompt, triggers again to reopen it and then falls
    // through to typing.
    enum class Step { chordThenEscape, typeInThePrompt, dismissAndReopenThePrompt };
    struct Case {
        const char* name;
        bool prompt;                                 // a password prompt, or only the emergency code
        std::vector<std::pair<double, Step>> script; // seconds after the trigger
        double incidentAt;
        QStringList windows; // of the codeEntryStarted events that reached the grace period
    };
    // Builds steps at from, from + 10 and so on up to to inclusive, so 3 to 93 gives ten steps.
    const auto every10s = [](double from, double to, Step step) {
        std::vector<std::pair<double, Step>> script;
        for (double t = from; t <= to; t += 10)
            script.emplace_back(t, step);
        return script;
    };
    // Trace for the last case: the first entry at 1 s caps grace at 61 s. Chords at 1, 15, 29 and
    // 43 get full 15 s windows, the chord at 57 gets 61 − 57 = 4 and the one at 60 gets 1. For
    // chords every 10 s from 3 s the cap is 63 s: entries from 3 to 43 get 15, the one at 53 gets
    // 10, and later chords find the incident already reached.
    const Case cases[] = {
        {"the owner's chord at once", false, {{1, Step::chordThenEscape}}, 16, {"15"}},
        {"the owner typing a password at once", true, {{1, Step::typeInThePrompt}}, 16, {"15"}},
        {"chord and Escape every 10 s",
         false,
         every10s(3, 93, Step::chordThenEscape),
         63,
         {"15", "15", "15", "15", "15", "10"}},
        {"the prompt dismissed, reopened and typed in every 10 s",
         true,
         every10s(1, 91, Step::dismissAndReopenThePrompt),
         61,
         {"15", "15", "15", "15", "15", "10"}},
        {"a chord 59 s after the first gets 1 s",
         false,
         {{1, Step::chordThenEscape},
          {15, Step::chordThenEscape},
          {29, Step::chordThenEscape},
          {43, Step::chordThenEscape},
          {57, Step::chordThenEscape},
          {60, Step::chordThenEscape}},
         61,
         {"15", "15", "15", "15", "4", "1"}},
    };
    for (const Case& c : cases) {
        test::AlarmRig r;
        r.fakes.cameras().builtInAndExternal = {test::FakeCameraDevices::camera("Integrated Camera")};
        r.fakes.authentication().canUsePassword = c.prompt;
        r.build();
        ASSERT_TRUE(r.emergencyCode().setCode(QStringLiteral("2468")));
        test::ManualClock& time = r.fakes.clock();
        AlarmController& keys = r.controller();
        std::optional<double> incidentAt;
        double triggeredAt = 0;
        // Notes the first incident time relative to the trigger; triggeredAt is read when the
        // signal fires, so each arming measures from its own trigger.
        QObject::connect(&r.machine(), &ArmingStateMachine::stateChanged, [&] {
            if (r.machine().state().is() == ArmingState::Case::incident && !incidentAt)
                incidentAt = time.monotonicSeconds() - triggeredAt;
        });

        // Two armings: the limit counts from the first entry of each.
        for (int arming = 0; arming < 2; ++arming) {
            // Reset, along with the log, at each arming so that the second arming is judged on its
            // own.
            incidentAt.reset();
            logs.clear();
            r.arm();
            r.machine().send(ArmingEvent::trigger(TriggerKind::input));
            test::drainEvents();
            triggeredAt = time.monotonicSeconds();
            for (const auto& [at, step] : c.script) {
                // advance takes a difference, so this moves the clock to the absolute time
                // triggeredAt + at.
                time.advance(triggeredAt + at - time.monotonicSeconds());
                switch (step) {
                case Step::chordThenEscape:
                    keys.handleKeyDown(dKey, chordFlags);
                    keys.handleKeyDown(platform::VirtualKey::escape, 0);
                    break;
                case Step::dismissAndReopenThePrompt:
                    // Fails the open prompt if there is one, since reopening it needs a fresh
                    // input trigger.
                    if (const auto prompts = r.fakes.authentication().evaluating(); !prompts.empty())
                        prompts.front()->reply(false);
                    test::drainEvents();
                    r.machine().send(ArmingEvent::trigger(TriggerKind::input));
                    test::drainEvents();
                    [[fallthrough]];
                case Step::typeInThePrompt:
                    keys.handleKeyDown(aKey, 0);
                    break;
                }
                test::drainEvents();
            }
            // Runs to 100 s after the trigger so the incident fires in every case; value_or(-1)
            // makes a missing incident fail the check.
            time.advance(triggeredAt + 100 - time.monotonicSeconds());

            EXPECT_NEAR(incidentAt.value_or(-1), c.incidentAt, 1e-6) << c.name << ", arming " << arming;
            QStringList windows;
            // For "grace(input) --codeEntryStarted(15)…", section('(', 2) keeps "15)…" and
            // section(')', 0, 0) cuts that at the ')', giving "15".
            for (const QString& line : logs.messages("arming"))
                if (line.startsWith("grace(input) --codeEntryStarted("))
                    windows << line.section('(', 2).section(')', 0, 0);
            EXPECT_EQ(windows, c.windows) << c.name << ", arming " << arming;
            // Disarms so that the second pass arms from scratch.
            keys.completeDisarm();
        }
    }
}

TEST_F(AlarmControllerTest, aCorrectCodeWhileThePromptIsOpenDisarmsAndClosesIt)
{
    rig.build();
    ASSERT_TRUE(rig.emergencyCode().setCode(QStringLiteral("2468")));
    enterGrace();
    const auto prompts = authentication.evaluating();
    ASSERT_EQ(prompts.size(), 1u);

    // The code is typed while the prompt is still open.
    typeCode("2468");

    EXPECT_TRUE(prompts.front()->isInvalidated);
    EXPECT_EQ(machine().state(), ArmingState::disarmed());
    // No authentication remains current once the code has disarmed the machine.
    EXPECT_EQ(rig.authenticator().current(), nullptr);
    EXPECT_FALSE(rig.authenticator().isAskingForPassword());
    EXPECT_TRUE(logs.messages(QStringLiteral("app")).contains("disarmed with the emergency code"));
    // The false alarm is recorded once; the late failure of the closed prompt changes nothing.
    EXPECT_EQ(logs.messages(QStringLiteral("app")).filter(QStringLiteral("false alarm")).size(), 1);
    // Runs the queued record writes so that the false-alarm file can be read.
    rig.fakes.recordWriter().runAll();
    EXPECT_EQ(rig.falseAlarms().readAlarms()->size(), 1u);
}

TEST_F(AlarmControllerTest, aCorrectCodeWhileArmedDisarmsAtOnce)
{
    rig.build();
    ASSERT_TRUE(rig.emergencyCode().setCode(QStringLiteral("2468")));
    arm();
    typeCode("2468");
    EXPECT_EQ(machine().state(), ArmingState::disarmed());
    // Disarming from armed releases both taps at once.
    EXPECT_EQ(taps.livePorts(), 0u);
}

TEST_F(AlarmControllerTest, fiveWrongCodesLeaveTheStateAndTheNextArmingRestoresTheAttempts)
{
    rig.build();
    ASSERT_TRUE(rig.emergencyCode().setCode(QStringLiteral("2468")));
    arm();
    // Five wrong codes use up every attempt, and the state stays armed each time.
    for (int i = 0; i < 5; ++i)
        typeCode("1111");
    EXPECT_EQ(machine().state(), ArmingState::armed());
    EXPECT_EQ(rig.emergencyCode().attemptsLeft(), 0);
    // With no attempts left, even the right code is refused.
    typeCode("2468");
    EXPECT_EQ(machine().state(), ArmingState::armed());

    // Ends this arming so that the next arm starts from disarmed.
    machine().send(ArmingEvent::disarmAuthed());
    // Leaves a partial attempt count and an open entry, so that the reset done on arming can be
    // seen.
    rig.emergencyCode().setAttemptsLeft(3);
    rig.emergencyCode().beginEntry();
    arm(); // engaging the input lock
    EXPECT_EQ(rig.emergencyCode().attemptsLeft(), 5);
    EXPECT_FALSE(rig.emergencyCode().isEntering());
}

TEST_F(AlarmControllerTest, authenticationAnswersTheMachine)
{
    rig.build();
    enterGrace();
    const auto prompts = authentication.evaluating();
    ASSERT_EQ(prompts.size(), 1u);
    // A successful reply disarms the machine.
    prompts.front()->reply(true);
    test::drainEvents();
    EXPECT_EQ(machine().state(), ArmingState::disarmed());
}

// False alarms.

TEST_F(AlarmControllerTest, aFalseAlarmIsLoggedAndRecordedAtTheClocksTime)
{
    rig.build();
    const QDateTime now = clock.now();

    // 2.34 s into grace: the log rounds this to one decimal, 2.3s, while the record keeps 2.34.
    controller().recordFalseAlarm(TriggerKind::power, 2.34);
    rig.fakes.recordWriter().runAll();

    EXPECT_EQ(logs.messages("app"), QStringList{"false alarm: power, disarmed 2.3s into grace"});
    // The record time is the clock's now, read before the call; the virtual clock does not move in
    // between.
    EXPECT_EQ(rig.falseAlarms().readAlarms(), (std::vector<FalseAlarm>{{"power", now, 2.34}}));
}

TEST_F(AlarmControllerTest, disarmingReleasesTheInputLockWithoutWaitingForTheFalseAlarmFile)
{
    rig.build();
    enterGrace();
    ASSERT_NE(rig.fakes.eventTaps().port(platform::EventTapBackend::TapKind::blocking), nullptr);

    // Disarming from grace records a false alarm and releases the blocking tap in the same call.
    controller().completeDisarm();

    EXPECT_EQ(machine().state(), ArmingState::disarmed());
    EXPECT_EQ(rig.fakes.eventTaps().port(platform::EventTapBackend::TapKind::blocking), nullptr);
    // The write is still queued in recordWriter, so nothing can be read until runAll performs it.
    EXPECT_FALSE(rig.falseAlarms().readAlarms());
    rig.fakes.recordWriter().runAll();
    EXPECT_EQ(rig.falseAlarms().readAlarms()->size(), 1u);
}

} // namespace
