/*
 * Tests the arming state machine in two layers. First, the static transition function is checked
 * against a table of each listed state and event pair, giving the next state and the effects in
 * order. Every other sampled pair must give no transition. Then the running machine is driven on a
 * manual clock with a fake effect handler that can hold preparation and authentication answers.
 * This covers the arming delay, the grace timer, disarming with a remembered state, false alarm
 * timing, timer cancellation and log lines. The machine under test uses 5 s to arm and a 4 s grace
 * period.
 */
#include "alarm/ArmingStateMachine.h"
#include "support/FakeEffectHandler.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <cmath>

using namespace vellomar;

namespace testing_ {
// One table entry: the state before, the event, the state after, and the effects expected in that
// order.
struct Row {
    ArmingState state;
    ArmingEvent event;
    ArmingState next;
    ArmingEffects effects;
};
} // namespace testing_
using testing_::Row;

namespace {

using S = ArmingState;
using E = ArmingEvent;
using F = ArmingEffect;
constexpr auto wake = TriggerKind::wake;
constexpr auto input = TriggerKind::input;
constexpr auto power = TriggerKind::power;
// Grace period passed to transition; the table's startGraceTimer(g) rows expect this same value.
constexpr double g = 4;

// Two permissions, so the missing-permissions event and its printed form hold more than one entry.
const PermissionSet someMissing{Permission::camera, Permission::touchID};

// Every row of the transition table, for a grace period of 4 s.
std::vector<Row> listedRows()
{
    const S grace = S::grace(input);
    const S incident = S::incident(power);
    // From armed, a trigger starts grace with its timer and a prompt. In grace or incident, a
    // further trigger or a disarm request only prompts again. Disarming wraps the state it came
    // from and moves that state on as triggers and timers fire. disarmFailed returns to the
    // wrapped state with no effects.
    return {
        {S::disarmed(), E::arm(), S::arming(), {F::prepareArming()}},
        {S::arming(), E::ready(), S::armed(), {F::engageInputLock()}},
        {S::arming(),
         E::missingPermissions(someMissing),
         S::disarmed(),
         {F::releaseInputLock(), F::stopTriggers(), F::reportMissingPermissions(someMissing)}},
        {S::arming(), E::disarmRequested(), S::disarmed(), {F::releaseInputLock(), F::stopTriggers()}},
        {S::armed(), E::trigger(wake), S::grace(wake), {F::startGraceTimer(g), F::authenticateDisarm()}},
        {S::armed(), E::disarmRequested(), S::disarming(S::armed()), {F::authenticateDisarm()}},
        {S::armed(), E::disarmAuthed(), S::disarmed(), {F::releaseInputLock(), F::stopTriggers()}},
        {grace, E::trigger(power), grace, {F::authenticateDisarm()}},
        {grace, E::disarmRequested(), grace, {F::authenticateDisarm()}},
        {grace, E::codeEntryStarted(15), grace, {F::extendGraceTimer(15)}},
        {grace, E::graceExpired(), S::incident(input), {F::startIncident(input)}},
        {grace,
         E::disarmAuthed(),
         S::disarmed(),
         {F::recordFalseAlarm(input), F::cancelGraceTimer(), F::releaseInputLock(), F::stopTriggers()}},
        {incident, E::trigger(wake), incident, {F::authenticateDisarm()}},
        {incident, E::disarmRequested(), S::disarming(incident), {F::authenticateDisarm()}},
        {incident,
         E::disarmAuthed(),
         S::disarmed(),
         {F::stopIncident(), F::releaseInputLock(), F::stopTriggers()}},
        {S::disarming(S::armed()), E::trigger(power), S::disarming(S::grace(power)), {F::startGraceTimer(g)}},
        {S::disarming(grace), E::codeEntryStarted(15), S::disarming(grace), {F::extendGraceTimer(15)}},
        {S::disarming(grace), E::graceExpired(), S::disarming(S::incident(input)), {F::startIncident(input)}},
        {S::disarming(grace),
         E::disarmAuthed(),
         S::disarmed(),
         {F::recordFalseAlarm(input), F::cancelGraceTimer(), F::releaseInputLock(), F::stopTriggers()}},
        {S::disarming(S::armed()),
         E::disarmAuthed(),
         S::disarmed(),
         {F::releaseInputLock(), F::stopTriggers()}},
        {S::disarming(incident),
         E::disarmAuthed(),
         S::disarmed(),
         {F::stopIncident(), F::releaseInputLock(), F::stopTriggers()}},
        {S::disarming(S::armed()), E::disarmFailed(), S::armed(), {}},
        {S::disarming(grace), E::disarmFailed(), grace, {}},
        {S::disarming(incident), E::disarmFailed(), incident, {}},
    };
}

// One state of each case, with disarming wrapping each of the three states it can remember.
std::vector<S> sampleStates()
{
    return {S::disarmed(),
            S::arming(),
            S::armed(),
            S::grace(input),
            S::incident(power),
            S::disarming(S::armed()),
            S::disarming(S::grace(input)),
            S::disarming(S::incident(power))};
}

// One event of each case, plus triggers of two kinds; the unlisted check below treats trigger
// kinds alike.
std::vector<E> sampleEvents()
{
    return {E::arm(),
            E::ready(),
            E::graceExpired(),
            E::disarmRequested(),
            E::disarmAuthed(),
            E::disarmFailed(),
            E::missingPermissions(someMissing),
            E::trigger(power),
            E::trigger(wake),
            E::codeEntryStarted(15)};
}

TEST(ArmingTransitionTest, everyListedRowGivesItsStateAndEffectsInOrder)
{
    for (const Row& row : listedRows()) {
        SCOPED_TRACE(row.state.toString().toStdString() + " + " + row.event.toString().toStdString());
        // transition is called statically with the grace period as an argument and returns either
        // the next state with its effects or nothing.
        const auto result = ArmingStateMachine::transition(row.state, row.event, g);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->state, row.next);
        EXPECT_EQ(result->effects, row.effects);
    }
}

TEST(ArmingTransitionTest, everyUnlistedPairIsIgnored)
{
    const auto rows = listedRows();
    int ignored = 0;
    for (const S& state : sampleStates()) {
        for (const E& event : sampleEvents()) {
            // A pair counts as listed when some row has the same state case and event case, and,
            // for disarming, the same wrapped case.
            const bool listed = std::any_of(rows.begin(), rows.end(), [&](const Row& r) {
                // Rows are listed with particular payloads; a trigger of any kind matches.
                const bool sameEvent = r.event.is() == event.is();
                return r.state.is() == state.is() && sameEvent &&
                       (state.is() != S::Case::disarming || r.state.returnTo().is() == state.returnTo().is());
            });
            const auto result = ArmingStateMachine::transition(state, event, g);
            SCOPED_TRACE(state.toString().toStdString() + " + " + event.toString().toStdString());
            EXPECT_EQ(result.has_value(), listed);
            ignored += listed ? 0 : 1;
        }
    }
    // 8 states by 10 events make 80 pairs, and more than 40 of them must be ignored.
    EXPECT_GT(ignored, 40);
}

TEST(ArmingTransitionTest, noGracePeriodGoesStraightToTheIncident)
{
    // Zero, negative and NaN periods are all treated as having no grace period.
    for (double period : {0.0, -1.0, std::nan("")}) {
        SCOPED_TRACE(period);
        const auto armed = ArmingStateMachine::transition(S::armed(), E::trigger(input), period);
        ASSERT_TRUE(armed);
        EXPECT_EQ(armed->state, S::incident(input));
        EXPECT_EQ(armed->effects, ArmingEffects{F::startIncident(input)});

        // While disarming from armed, a trigger with no grace period wraps an incident directly,
        // not a grace state.
        const auto waiting =
            ArmingStateMachine::transition(S::disarming(S::armed()), E::trigger(wake), period);
        ASSERT_TRUE(waiting);
        EXPECT_EQ(waiting->state, S::disarming(S::incident(wake)));
        EXPECT_EQ(waiting->effects, ArmingEffects{F::startIncident(wake)});
    }
}

// Every disarmAuthed row must end with release and then stop, whatever effects come before them.
TEST(ArmingTransitionTest, everyDisarmAuthedRowEndsWithReleaseThenStop)
{
    for (const Row& row : listedRows()) {
        if (row.event.is() != E::Case::disarmAuthed)
            continue;
        ASSERT_GE(row.effects.size(), 2u);
        EXPECT_EQ(row.effects[row.effects.size() - 2], F::releaseInputLock());
        EXPECT_EQ(row.effects.back(), F::stopTriggers());
    }
}

TEST(ArmingStateTest, comparesByValueIncludingPayloads)
{
    // Equality compares the case and its payload, including the state that a disarming state
    // wraps.
    EXPECT_TRUE(S::grace(input) == S::grace(input));
    EXPECT_FALSE(S::grace(input) == S::grace(power));
    EXPECT_FALSE(S::grace(input) == S::incident(input));
    EXPECT_TRUE(S::disarming(S::grace(wake)) == S::disarming(S::grace(wake)));
    EXPECT_FALSE(S::disarming(S::grace(wake)) == S::disarming(S::grace(input)));
    EXPECT_EQ(S::disarming(S::incident(power)).toString(), QStringLiteral("disarming(incident(power))"));
}

TEST(ArmingStateTest, payloadsBelongToTheirCaseAndFailedComparisonsShowBothValues)
{
    // Reading a payload that a case lacks throws: armed has no returnTo, and disarming carries
    // returnTo but no trigger.
    EXPECT_THROW(S::armed().returnTo(), std::bad_variant_access);
    EXPECT_THROW(S::disarming(S::grace(wake)).trigger(), std::bad_variant_access);
    EXPECT_EQ(S::incident(power).trigger(), power);
    // PrintToString gives the same text as toString, so a failing EXPECT_EQ shows readable values.
    EXPECT_EQ(testing::PrintToString(S::disarming(S::grace(wake))), "disarming(grace(wake))");
    EXPECT_EQ(testing::PrintToString(E::missingPermissions(someMissing)),
              "missingPermissions(camera, touchID)");
    EXPECT_EQ(testing::PrintToString(ArmingEffects{F::startGraceTimer(4), F::stopTriggers()}),
              "{ startGraceTimer(4), stopTriggers }");
}

// The machine itself, on virtual time with a fake handler.
class ArmingStateMachineTest : public ::testing::Test {
protected:
    // The fixture owns the handler through a shared_ptr for the whole test.
    void SetUp() override { machine.setHandler(handler); }
    // A held answer keeps its waiting step, and the handler that step holds, alive: end it.
    void TearDown() override
    {
        handler->releasePreparation();
        handler->releaseAuthentication(false);
    }

    // Brings the machine to armed, then clears the handler's call log so each test sees only its
    // own effects.
    void arm()
    {
        machine.send(E::arm());
        clock.advance(5);
        ASSERT_TRUE(machine.state() == S::armed());
        handler->calls.clear();
    }

    test::LogCapture logs;
    test::ManualClock clock;
    std::shared_ptr<test::FakeEffectHandler> handler = std::make_shared<test::FakeEffectHandler>();
    // {5, 4} is the arming delay and the grace period, matching g in the table.
    ArmingStateMachine machine{{5, 4}, clock};
};

TEST_F(ArmingStateMachineTest, armsAfterTheDelayAndLogsEachTransition)
{
    machine.send(E::arm());
    EXPECT_EQ(machine.state(), S::arming());
    // At 4.9 s the machine is still arming; the delay ends at exactly 5 s.
    clock.advance(4.9);
    EXPECT_EQ(machine.state(), S::arming());
    clock.advance(0.1);
    EXPECT_EQ(machine.state(), S::armed());
    EXPECT_EQ(handler->calls, QStringList({"prepareArming", "engageInputLock"}));
    // Each transition is logged at notice level in the form state --event--> next.
    EXPECT_EQ(logs.messages("arming", platform::LogLevel::notice),
              QStringList({"disarmed --arm--> arming", "arming --ready--> armed"}));
}

TEST_F(ArmingStateMachineTest, missingPermissionsAreReportedAndClearedByTheNextArming)
{
    // A non-empty preparation result sends arm back to disarmed before send returns.
    handler->preparationResult = {Permission::camera};
    QSignalSpy missingChanged(&machine, &ArmingStateMachine::missingPermissionsChanged);
    machine.send(E::arm());
    EXPECT_EQ(machine.state(), S::disarmed());
    EXPECT_EQ(machine.missingPermissions(), PermissionSet{Permission::camera});
    EXPECT_EQ(missingChanged.count(), 1);

    handler->preparationResult = {};
    // An empty result clears the missing set and emits the signal a second time.
    machine.send(E::arm());
    EXPECT_TRUE(machine.missingPermissions().empty());
    EXPECT_EQ(missingChanged.count(), 2);
}

TEST_F(ArmingStateMachineTest, cancellingWhileThePreparationRunsSendsNothingAfterwards)
{
    // Holding preparation keeps the arming step waiting, so the disarm request can cancel it.
    handler->holdPreparation = true;
    machine.send(E::arm());
    machine.send(E::disarmRequested());
    EXPECT_EQ(machine.state(), S::disarmed());
    handler->preparationResult = {Permission::camera};
    // The late result names a missing permission, yet nothing is reported because its arming was
    // cancelled.
    handler->releasePreparation();
    clock.advance(10);
    EXPECT_EQ(machine.state(), S::disarmed());
    EXPECT_TRUE(machine.missingPermissions().empty());
}

TEST_F(ArmingStateMachineTest, cancellingDuringTheArmingDelaySendsNoReady)
{
    machine.send(E::arm());
    clock.advance(2);
    machine.send(E::disarmRequested());
    // Timeline: arm at 0 s, then cancel and arm again at 2 s, so ready is due at 7 s. The machine
    // is still arming at 6 s and armed at 7 s.
    machine.send(E::arm());
    clock.advance(4);
    EXPECT_EQ(machine.state(), S::arming()); // the first delay would have ended at 5 s
    clock.advance(1);
    EXPECT_EQ(machine.state(), S::armed());
}

TEST_F(ArmingStateMachineTest, graceExpiresIntoAnIncident)
{
    arm();
    // Holding authentication keeps the prompt open, so only the timer can move grace on.
    handler->holdAuthentication = true;
    machine.send(E::trigger(input));
    EXPECT_EQ(machine.state(), S::grace(input));
    clock.advance(3.9);
    EXPECT_EQ(machine.state(), S::grace(input));
    clock.advance(0.1);
    // At exactly 4 s, grace becomes an incident of the same trigger kind.
    EXPECT_EQ(machine.state(), S::incident(input));
    EXPECT_EQ(handler->calls, QStringList({"authenticateDisarm", "startIncident(input)"}));
}

TEST_F(ArmingStateMachineTest, aSecondTriggerKeepsTheFirstKindAndOnePromptAtATime)
{
    arm();
    handler->holdAuthentication = true;
    QSignalSpy stateChanged(&machine, &ArmingStateMachine::stateChanged);
    machine.send(E::trigger(wake));
    // A trigger of another kind keeps grace(wake) and does not open a second prompt.
    machine.send(E::trigger(power));
    EXPECT_EQ(machine.state(), S::grace(wake));
    EXPECT_EQ(stateChanged.count(), 1); // the same state again publishes nothing
    EXPECT_EQ(handler->calls.count("authenticateDisarm"), 1);
    EXPECT_EQ(logs.messages("arming", platform::LogLevel::notice).last(),
              QStringLiteral("grace(wake) --trigger(power)--> grace(wake)"));
}

TEST_F(ArmingStateMachineTest, codeEntryExtendsGraceButTheFalseAlarmCountsFromTheStart)
{
    arm();
    handler->holdAuthentication = true;
    machine.send(E::trigger(input));
    clock.advance(3);
    // Code entry at 3 s extends grace, so the state is still grace at 17.9 s.
    machine.send(E::codeEntryStarted(15));
    clock.advance(14.9);
    EXPECT_EQ(machine.state(), S::grace(input));
    machine.send(E::disarmAuthed());
    EXPECT_EQ(machine.state(), S::disarmed());
    ASSERT_EQ(handler->falseAlarms.size(), 1u);
    // The false alarm is timed from the trigger, not from the extension: 3 + 14.9 = 17.9 s.
    EXPECT_NEAR(handler->falseAlarms[0].second, 17.9, 0.001);
    clock.advance(1);
    EXPECT_EQ(machine.state(), S::disarmed()); // the cancelled timer never fires
}

TEST_F(ArmingStateMachineTest, aFailedPromptDuringGraceLeavesTheTimerRunning)
{
    arm();
    handler->holdAuthentication = true;
    machine.send(E::trigger(input));
    machine.send(E::disarmRequested());
    EXPECT_EQ(machine.state(), S::grace(input));
    // A failed prompt leaves the state at grace, and the timer started by the trigger still fires
    // at 4 s.
    handler->releaseAuthentication(false);
    EXPECT_EQ(machine.state(), S::grace(input));
    clock.advance(4);
    EXPECT_EQ(machine.state(), S::incident(input));
}

TEST_F(ArmingStateMachineTest, disarmingRemembersAndReturnsOnFailure)
{
    arm();
    handler->holdAuthentication = true;
    machine.send(E::disarmRequested());
    EXPECT_EQ(machine.state(), S::disarming(S::armed()));
    machine.send(E::trigger(power)); // moves the remembered state on; the timer runs
    EXPECT_EQ(machine.state(), S::disarming(S::grace(power)));
    // The grace timer started under disarming fires at 4 s and moves the remembered state on to an
    // incident.
    clock.advance(4);
    EXPECT_EQ(machine.state(), S::disarming(S::incident(power)));
    // Failure returns to the remembered state, which is now the incident, not armed.
    handler->releaseAuthentication(false);
    EXPECT_EQ(machine.state(), S::incident(power));
    EXPECT_EQ(handler->calls, QStringList({"authenticateDisarm", "startIncident(power)"}));
}

TEST_F(ArmingStateMachineTest, authenticationUnderDisarmingRecordsFalseAlarmsOnlyFromGrace)
{
    arm();
    handler->holdAuthentication = true;
    machine.send(E::disarmRequested());
    // Authenticating from disarming(armed) ends in disarmed with no false alarm recorded.
    handler->releaseAuthentication(true);
    EXPECT_EQ(machine.state(), S::disarmed());
    EXPECT_TRUE(handler->falseAlarms.empty());

    arm();
    handler->holdAuthentication = true;
    machine.send(E::disarmRequested());
    machine.send(E::trigger(wake));
    // The trigger under disarming starts grace, so authenticating 1.5 s later records a wake false
    // alarm of 1.5 s.
    clock.advance(1.5);
    handler->releaseAuthentication(true);
    EXPECT_EQ(machine.state(), S::disarmed());
    ASSERT_EQ(handler->falseAlarms.size(), 1u);
    EXPECT_EQ(handler->falseAlarms[0].first, wake);
    EXPECT_NEAR(handler->falseAlarms[0].second, 1.5, 0.001);
}

TEST_F(ArmingStateMachineTest, aLateAnswerInDisarmedIsIgnoredWithALogLine)
{
    arm();
    handler->holdAuthentication = true;
    machine.send(E::trigger(input));
    machine.send(E::disarmAuthed()); // emergency code, say
    // The prompt answers after the machine is already disarmed. disarmFailed has no row for
    // disarmed, so it is only logged at debug level.
    handler->releaseAuthentication(false);
    EXPECT_EQ(machine.state(), S::disarmed());
    EXPECT_TRUE(
        logs.messages("arming", platform::LogLevel::debug).contains("ignored disarmFailed in disarmed"));
}

TEST_F(ArmingStateMachineTest, aMachineThatGoesLeavesNoTimerAsleepOnTheClock)
{
    for (const bool inGrace : {false, true}) {
        SCOPED_TRACE(inGrace ? "grace" : "arming");
        // A machine destroyed while its arming delay or grace timer is pending must take that
        // timer off the shared clock.
        auto shortLived = std::make_unique<ArmingStateMachine>(ArmingStateMachine::Timings{5, 4}, clock);
        shortLived->setHandler(handler);
        shortLived->send(E::arm());
        if (inGrace) {
            clock.advance(5);
            shortLived->send(E::trigger(input));
            ASSERT_EQ(shortLived->state(), S::grace(input));
        }
        // Exactly one timer is pending: the arming delay, or, once armed and triggered, the grace
        // timer.
        ASSERT_EQ(clock.pendingTimers(), 1u);
        shortLived.reset();
        EXPECT_EQ(clock.pendingTimers(), 0u);
    }
}

TEST_F(ArmingStateMachineTest, withoutAHandlerArmingFallsBackAndAuthenticationFails)
{
    // With no handler, arm falls back to disarmed without reporting any missing permission.
    ArmingStateMachine orphan({5, 4}, clock);
    orphan.send(E::arm());
    EXPECT_EQ(orphan.state(), S::disarmed());
    EXPECT_TRUE(orphan.missingPermissions().empty());
    {
        // This handler is destroyed at the end of the block.
        auto gone = std::make_shared<test::FakeEffectHandler>();
        orphan.setHandler(gone);
        orphan.send(E::arm());
        clock.advance(5);
        EXPECT_EQ(orphan.state(), S::armed());
    }
    // The handler is gone, so no prompt can run.
    orphan.send(E::disarmRequested());
    EXPECT_EQ(orphan.state(), S::armed()); // disarming, then disarmFailed at once
}

TEST_F(ArmingStateMachineTest, privateTextsAreRedactedInTheSystemLogForm)
{
    // disarmFailed in disarmed is ignored. The record keeps the event and state names as <private>
    // in its system log form, while the debug message checked in the earlier test shows them.
    machine.send(E::disarmFailed());
    const auto records = logs.records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().message, QStringLiteral("ignored <private> in <private>"));
}

} // namespace
