/*
 * Drives the alarm through disarmed, arming, armed, grace, incident and disarming. send() asks the
 * static, side-effect-free transition() for the next state and an ordered list of effects, commits
 * the state, and then performs each effect in order. Most effects call the weakly held handler and
 * do nothing once it is gone. Others start coroutines for arming, the grace timer and the disarm
 * prompt, and these report back only by sending further events through send(). After each await
 * they check a QPointer, and usually a TaskHandle, so a destroyed machine or a cancelled run ends
 * quietly.
 */
#include "alarm/ArmingStateMachine.h"

#include "platform/Logger.h"
#include "platform/Overloaded.h"

namespace vellomar {

namespace {
const platform::Logger log(QStringLiteral("arming"));

using S = ArmingState;
using E = ArmingEvent;
using F = ArmingEffect;
using Transition = ArmingStateMachine::Transition;
using Result = std::optional<Transition>;

// Armed, or remembered as armed under disarming: a trigger starts the grace period, or the
// incident at once when there is no grace period.
Transition triggerWhileArmed(TriggerKind k, double gracePeriod, bool underDisarming)
{
    const bool hasGrace = gracePeriod > 0; // false for 0, negative and NaN
    // With a grace period of 30 and trigger k, the next state is grace(k) and the timer starts for
    // 30 seconds. With 0, it is incident(k) at once.
    ArmingState next = hasGrace ? S::grace(k) : S::incident(k);
    ArmingEffects effects;
    if (hasGrace) {
        effects.push_back(F::startGraceTimer(gracePeriod));
        // Under disarming, the AuthenticateDisarm that entered that state has already asked for a
        // prompt, so none is added here.
        if (!underDisarming)
            effects.push_back(F::authenticateDisarm());
    } else {
        effects.push_back(F::startIncident(k));
    }
    // Example: disarming(armed) with trigger k and grace 30 becomes disarming(grace(k)) with only
    // startGraceTimer(30). A failed prompt then returns to grace(k), not to armed.
    return {underDisarming ? S::disarming(next) : next, effects};
}

// Every disarmAuthed row: disarmed, a false alarm when the (return) state is grace, then the
// exit effects of the state.
Transition disarmAuthed(const ArmingState& state)
{
    // For disarming, the remembered state decides the false alarm: disarming(grace(k)) records one
    // for k, while disarming(incident(k)) records none.
    const ArmingState& settled = state.is() == S::Case::disarming ? state.returnTo() : state;
    ArmingEffects effects;
    if (settled.is() == S::Case::grace)
        effects.push_back(F::recordFalseAlarm(settled.trigger()));
    // RecordFalseAlarm must come before these exit effects. CancelGraceTimer clears the grace
    // start time that RecordFalseAlarm reads, and in the other order every false alarm would
    // report 0 seconds.
    const ArmingEffects exit = ArmingStateMachine::exitEffects(state);
    effects.insert(effects.end(), exit.begin(), exit.end());
    return {S::disarmed(), effects};
}

// The transition table, one overload a row (or a few rows); a pair without an overload of its
// own has no transition.
struct TransitionTable {
    // The whole state being visited, for rows that keep it or wrap it in disarming; it is valid
    // only for the duration of transition().
    const ArmingState& state;
    double gracePeriod;

    Result operator()(const S::Disarmed&, const E::Arm&) const
    {
        // PrepareArming starts runArming, which later answers with Ready or MissingPermissions.
        return Transition{S::arming(), {F::prepareArming()}};
    }

    Result operator()(const S::Arming&, const E::Ready&) const
    {
        return Transition{S::armed(), {F::engageInputLock()}};
    }
    // exitEffects(Arming) is empty, so leaving arming without reaching armed lists its
    // releaseInputLock and stopTriggers here.
    Result operator()(const S::Arming&, const E::MissingPermissions& e) const
    {
        return Transition{
            S::disarmed(),
            {F::releaseInputLock(), F::stopTriggers(), F::reportMissingPermissions(e.permissions)}};
    }
    Result operator()(const S::Arming&, const E::DisarmRequested&) const
    {
        return Transition{S::disarmed(), {F::releaseInputLock(), F::stopTriggers()}};
    }

    Result operator()(const S::Armed&, const E::Trigger& e) const
    {
        return triggerWhileArmed(e.kind, gracePeriod, false);
    }
    Result operator()(const S::Armed&, const E::DisarmRequested&) const
    {
        // The armed state is wrapped, so a DisarmFailed can restore it exactly.
        return Transition{S::disarming(state), {F::authenticateDisarm()}};
    }
    Result operator()(const S::Armed&, const E::DisarmAuthed&) const { return disarmAuthed(state); }

    Result operator()(const S::Grace&, const E::Trigger&) const
    {
        // A further trigger keeps the state and the running timer and only asks for a prompt
        // again; perform absorbs the request while one is already up.
        return Transition{state, {F::authenticateDisarm()}};
    }
    Result operator()(const S::Grace&, const E::DisarmRequested&) const
    {
        return Transition{state, {F::authenticateDisarm()}};
    }
    Result operator()(const S::Grace&, const E::CodeEntryStarted& e) const
    {
        return Transition{state, {F::extendGraceTimer(e.window)}};
    }
    // The incident carries the trigger kind that opened the grace period.
    Result operator()(const S::Grace& s, const E::GraceExpired&) const
    {
        return Transition{S::incident(s.trigger), {F::startIncident(s.trigger)}};
    }
    Result operator()(const S::Grace&, const E::DisarmAuthed&) const { return disarmAuthed(state); }

    Result operator()(const S::Incident&, const E::Trigger&) const
    {
        return Transition{state, {F::authenticateDisarm()}};
    }
    Result operator()(const S::Incident&, const E::DisarmRequested&) const
    {
        return Transition{S::disarming(state), {F::authenticateDisarm()}};
    }
    Result operator()(const S::Incident&, const E::DisarmAuthed&) const { return disarmAuthed(state); }

    // Over grace or incident a trigger changes nothing. Over armed it behaves as in armed but
    // stays wrapped in disarming.
    Result operator()(const S::Disarming& s, const E::Trigger& e) const
    {
        if (s.returnTo->is() != S::Case::armed)
            return std::nullopt;
        return triggerWhileArmed(e.kind, gracePeriod, true);
    }
    Result operator()(const S::Disarming& s, const E::CodeEntryStarted& e) const
    {
        if (s.returnTo->is() != S::Case::grace)
            return std::nullopt;
        return Transition{state, {F::extendGraceTimer(e.window)}};
    }
    // Grace runs out while the prompt is up: the incident starts, yet the state stays disarming. A
    // later DisarmAuthed still reaches stopIncident through exitEffects of the remembered
    // incident.
    Result operator()(const S::Disarming& s, const E::GraceExpired&) const
    {
        if (s.returnTo->is() != S::Case::grace)
            return std::nullopt;
        const TriggerKind k = s.returnTo->trigger();
        return Transition{S::disarming(S::incident(k)), {F::startIncident(k)}};
    }
    Result operator()(const S::Disarming&, const E::DisarmAuthed&) const { return disarmAuthed(state); }
    // A failed prompt restores the remembered state with no effects; any timer or incident started
    // under disarming keeps running.
    Result operator()(const S::Disarming& s, const E::DisarmFailed&) const
    {
        return Transition{*s.returnTo, {}};
    }

    // The catch-all for every pair without its own row; a non-template overload that matches
    // exactly is preferred to this template. Example: Disarmed with Trigger gives nullopt, which
    // send logs and ignores.
    template <class AnyState, class AnyEvent> Result operator()(const AnyState&, const AnyEvent&) const
    {
        return std::nullopt;
    }
};

} // namespace

ArmingStateMachine::ArmingStateMachine(Timings timings, platform::Clock& clock, QObject* parent)
    : QObject(parent), m_timings(timings), m_clock(clock)
{
}

ArmingStateMachine::~ArmingStateMachine()
{
    holdStill();
}

void ArmingStateMachine::holdStill()
{
    m_isHeldStill = true;
    // The disarm prompt has no TaskHandle and is not cancelled here. Its result arrives later as
    // an event that send ignores because the machine is held still.
    if (m_armingTask)
        m_armingTask->cancel();
    if (m_graceTask)
        m_graceTask->cancel();
}

std::optional<Transition> ArmingStateMachine::transition(const ArmingState& state, const ArmingEvent& event,
                                                         double gracePeriod)
{
    // std::visit picks the table overload that matches both alternatives at once. No member is
    // read, so the table can be exercised on its own.
    return std::visit(TransitionTable{state, gracePeriod}, state.value(), event.value());
}

ArmingEffects ArmingStateMachine::exitEffects(const ArmingState& state)
{
    // Disarming forwards to its remembered state, so the cleanup is that of the state it wraps;
    // disarmed and arming need none.
    return std::visit(
        Overloaded{
            [](const S::Disarmed&) { return ArmingEffects{}; },
            [](const S::Arming&) { return ArmingEffects{}; },
            [](const S::Armed&) {
                return ArmingEffects{F::releaseInputLock(), F::stopTriggers()};
            },
            [](const S::Grace&) {
                return ArmingEffects{F::cancelGraceTimer(), F::releaseInputLock(), F::stopTriggers()};
            },
            [](const S::Incident&) {
                return ArmingEffects{F::stopIncident(), F::releaseInputLock(), F::stopTriggers()};
            },
            [](const S::Disarming& s) { return exitEffects(*s.returnTo); },
        },
        state.value());
}

void ArmingStateMachine::send(const ArmingEvent& event)
{
    if (m_isHeldStill) {
        log.debug("ignored %s in %s: held still", event.toString(), m_state.toString());
        return;
    }
    const auto next = transition(m_state, event, m_timings.gracePeriod);
    if (!next) {
        log.debug("ignored %s in %s", event.toString(), m_state.toString());
        return;
    }
    // Kept before setState overwrites m_state, for the log line and the arming check below.
    const ArmingState old = m_state;
    // The state is committed before any effect runs, so any event an effect sends back is judged
    // against the new state.
    setState(next->state);
    log.notice("%s --%s--> %s", old.toString(), event.toString(), m_state.toString());

    // Leaving arming by any route cancels the arming run. Otherwise a stale run could later send
    // Ready or MissingPermissions into a new arming.
    if (old.is() == S::Case::arming && m_state.is() != S::Case::arming && m_armingTask) {
        m_armingTask->cancel();
        m_armingTask.reset();
    }
    // Effects run in the order the table lists them.
    for (const ArmingEffect& effect : next->effects)
        perform(effect);
}

void ArmingStateMachine::setState(const ArmingState& state)
{
    // Rows that keep the state, such as Grace with Trigger, emit no stateChanged, yet their
    // effects still run.
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged();
}

void ArmingStateMachine::setMissingPermissions(const PermissionSet& permissions)
{
    if (m_missingPermissions == permissions)
        return;
    m_missingPermissions = permissions;
    emit missingPermissionsChanged();
}

void ArmingStateMachine::perform(const ArmingEffect& effect)
{
    std::visit([this](const auto& e) { perform(e); }, effect.value());
}

void ArmingStateMachine::perform(const ArmingEffect::StartGraceTimer& effect)
{
    // The wall-clock start that RecordFalseAlarm measures from; an extension keeps it.
    m_graceStartedAt = m_clock.now();
    restartGraceTimer(effect.seconds);
}

void ArmingStateMachine::perform(const ArmingEffect::ExtendGraceTimer& effect)
{
    // graceStartedAt keeps its value: a false alarm counts from the first grace start.
    restartGraceTimer(effect.seconds);
}

void ArmingStateMachine::perform(const ArmingEffect::StartIncident& effect)
{
    if (auto handler = m_handler.lock())
        handler->startIncident(effect.kind);
}

void ArmingStateMachine::perform(const ArmingEffect::ReportMissingPermissions& effect)
{
    setMissingPermissions(effect.permissions);
}

void ArmingStateMachine::perform(const ArmingEffect::RecordFalseAlarm& effect)
{
    // Example: a grace period started 4500 ms earlier gives 4.5 seconds. Without a recorded start,
    // the value is 0.
    const double seconds = m_graceStartedAt ? double(m_graceStartedAt->msecsTo(m_clock.now())) / 1000.0 : 0.0;
    if (auto handler = m_handler.lock())
        handler->recordFalseAlarm(effect.kind, seconds);
}

void ArmingStateMachine::perform(const ArmingEffect::PrepareArming&)
{
    // Clears what a previous failed attempt reported, before the new attempt runs.
    setMissingPermissions({});
    if (m_armingTask)
        m_armingTask->cancel();
    // A fresh handle replaces the cancelled one before the new run starts with it.
    m_armingTask = platform::TaskHandle();
    runArming(this, *m_armingTask);
}

void ArmingStateMachine::perform(const ArmingEffect::StopTriggers&)
{
    if (auto handler = m_handler.lock())
        handler->stopTriggers();
}

void ArmingStateMachine::perform(const ArmingEffect::EngageInputLock&)
{
    if (auto handler = m_handler.lock())
        handler->engageInputLock();
}

void ArmingStateMachine::perform(const ArmingEffect::ReleaseInputLock&)
{
    if (auto handler = m_handler.lock())
        handler->releaseInputLock();
}

void ArmingStateMachine::perform(const ArmingEffect::CancelGraceTimer&)
{
    if (m_graceTask)
        m_graceTask->cancel();
    m_graceTask.reset();
    // After this, a RecordFalseAlarm would report 0 seconds; this is why disarmAuthed lists the
    // false alarm first.
    m_graceStartedAt.reset();
}

void ArmingStateMachine::perform(const ArmingEffect::StopIncident&)
{
    if (auto handler = m_handler.lock())
        handler->stopIncident();
}

void ArmingStateMachine::perform(const ArmingEffect::AuthenticateDisarm&)
{
    if (m_authTaskRunning)
        return; // one prompt at a time: a second request while it is up is absorbed
    // runDisarmAuthentication clears the flag before sending its result, so a prompt asked for by
    // the resulting transition is not absorbed.
    m_authTaskRunning = true;
    runDisarmAuthentication(this);
}

void ArmingStateMachine::restartGraceTimer(double seconds)
{
    if (m_graceTask)
        m_graceTask->cancel();
    m_graceTask = platform::TaskHandle();
    // Cancelling the old handle first means a restarted or extended period never leaves two timers
    // able to send GraceExpired.
    runGraceTimer(this, &m_clock, seconds, *m_graceTask);
}

QCoro::Task<> ArmingStateMachine::runGraceTimer(QPointer<ArmingStateMachine> machine, platform::Clock* clock,
                                                double seconds, platform::TaskHandle task)
{
    co_await clock->sleep(seconds, task);
    // machine is a QPointer, so a machine destroyed during the sleep reads as null here.
    if (task.isCancelled() || !machine)
        co_return;
    // GraceExpired applies only in grace or in disarming over grace; anywhere else the table
    // ignores it.
    machine->send(ArmingEvent::graceExpired());
}

QCoro::Task<> ArmingStateMachine::runArming(QPointer<ArmingStateMachine> machine, platform::TaskHandle task)
{
    auto handler = machine ? machine->m_handler.lock() : nullptr;
    // With no handler, arming fails with an empty permission set. This takes the machine back to
    // disarmed through the MissingPermissions row.
    if (!machine || !handler) {
        if (machine)
            machine->send(ArmingEvent::missingPermissions({}));
        co_return;
    }
    platform::Clock* clock = &machine->m_clock;
    // Read before the first suspension, while the machine is known to exist.
    const double armingDelay = machine->m_timings.armingDelay;

    const PermissionSet missing = co_await handler->prepareArming(task);
    // Dropped before the arming delay, so the wait does not keep the handler alive.
    handler.reset();
    if (task.isCancelled() || !machine)
        co_return;

    if (!missing.empty()) {
        machine->send(ArmingEvent::missingPermissions(missing));
        co_return;
    }
    // Only with no permissions missing does the arming delay start; Ready follows it.
    co_await clock->sleep(armingDelay, task);
    if (task.isCancelled() || !machine)
        co_return;
    machine->send(ArmingEvent::ready());
}

QCoro::Task<> ArmingStateMachine::runDisarmAuthentication(QPointer<ArmingStateMachine> machine)
{
    auto handler = machine ? machine->m_handler.lock() : nullptr;
    if (!machine || !handler) {
        if (machine) {
            // Cleared before the send, so that a later AuthenticateDisarm can start a prompt.
            machine->m_authTaskRunning = false;
            machine->send(ArmingEvent::disarmFailed());
        }
        co_return;
    }
    const bool ok = co_await handler->authenticateDisarm();
    handler.reset();
    // If the machine is gone, nothing more is done; its flag went with it.
    if (!machine)
        co_return;
    machine->m_authTaskRunning = false;
    machine->send(ok ? ArmingEvent::disarmAuthed() : ArmingEvent::disarmFailed());
}

} // namespace vellomar
