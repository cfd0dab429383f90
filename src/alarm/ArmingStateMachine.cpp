#include "alarm/ArmingStateMachine.h"

#include "platform/Logger.h"

namespace vellomar {

namespace {
const platform::Logger log(QStringLiteral("arming"));

using State = ArmingState::Case;
using Event = ArmingEvent::Case;
using Transition = ArmingStateMachine::Transition;

// Armed, or remembered as armed under disarming: a trigger starts the grace period, or the
// incident at once when there is no grace period.
Transition triggerWhileArmed(TriggerKind k, double gracePeriod, bool underDisarming)
{
    const bool hasGrace = gracePeriod > 0; // false for 0, negative and NaN
    ArmingState next = hasGrace ? ArmingState::grace(k) : ArmingState::incident(k);
    ArmingEffects effects;
    if (hasGrace) {
        effects.push_back(ArmingEffect::startGraceTimer(gracePeriod));
        if (!underDisarming)
            effects.push_back(ArmingEffect::authenticateDisarm());
    } else {
        effects.push_back(ArmingEffect::startIncident(k));
    }
    return {underDisarming ? ArmingState::disarming(next) : next, effects};
}

// Every disarmAuthed row: disarmed, a false alarm when the (return) state is grace, then the
// exit effects of the state.
Transition disarmAuthed(const ArmingState& state)
{
    const ArmingState& settled = state.is() == State::disarming ? state.returnTo() : state;
    ArmingEffects effects;
    if (settled.is() == State::grace)
        effects.push_back(ArmingEffect::recordFalseAlarm(settled.trigger()));
    const ArmingEffects exit = ArmingStateMachine::exitEffects(state);
    effects.insert(effects.end(), exit.begin(), exit.end());
    return {ArmingState::disarmed(), effects};
}

} // namespace

ArmingStateMachine::ArmingStateMachine(Timings timings, platform::Clock& clock, QObject* parent)
    : QObject(parent), m_timings(timings), m_clock(clock)
{
}

std::optional<Transition> ArmingStateMachine::transition(const ArmingState& state, const ArmingEvent& event,
                                                         double gracePeriod)
{
    switch (state.is()) {
    case State::disarmed:
        if (event.is == Event::arm)
            return Transition{ArmingState::arming(), {ArmingEffect::prepareArming()}};
        return std::nullopt;

    case State::arming:
        switch (event.is) {
        case Event::ready:
            return Transition{ArmingState::armed(), {ArmingEffect::engageInputLock()}};
        case Event::missingPermissions:
            return Transition{ArmingState::disarmed(),
                              {ArmingEffect::releaseInputLock(), ArmingEffect::stopTriggers(),
                               ArmingEffect::reportMissingPermissions(event.permissions)}};
        case Event::disarmRequested:
            return Transition{ArmingState::disarmed(),
                              {ArmingEffect::releaseInputLock(), ArmingEffect::stopTriggers()}};
        default:
            return std::nullopt;
        }

    case State::armed:
        switch (event.is) {
        case Event::trigger:
            return triggerWhileArmed(event.kind, gracePeriod, false);
        case Event::disarmRequested:
            return Transition{ArmingState::disarming(state), {ArmingEffect::authenticateDisarm()}};
        case Event::disarmAuthed:
            return disarmAuthed(state);
        default:
            return std::nullopt;
        }

    case State::grace:
        switch (event.is) {
        case Event::trigger:
        case Event::disarmRequested:
            return Transition{state, {ArmingEffect::authenticateDisarm()}};
        case Event::codeEntryStarted:
            return Transition{state, {ArmingEffect::extendGraceTimer(event.window)}};
        case Event::graceExpired:
            return Transition{ArmingState::incident(state.trigger()),
                              {ArmingEffect::startIncident(state.trigger())}};
        case Event::disarmAuthed:
            return disarmAuthed(state);
        default:
            return std::nullopt;
        }

    case State::incident:
        switch (event.is) {
        case Event::trigger:
            return Transition{state, {ArmingEffect::authenticateDisarm()}};
        case Event::disarmRequested:
            return Transition{ArmingState::disarming(state), {ArmingEffect::authenticateDisarm()}};
        case Event::disarmAuthed:
            return disarmAuthed(state);
        default:
            return std::nullopt;
        }

    case State::disarming: {
        const ArmingState& returnTo = state.returnTo();
        switch (event.is) {
        case Event::disarmAuthed:
            return disarmAuthed(state);
        case Event::disarmFailed:
            return Transition{returnTo, {}};
        case Event::trigger:
            if (returnTo.is() == State::armed)
                return triggerWhileArmed(event.kind, gracePeriod, true);
            return std::nullopt;
        case Event::codeEntryStarted:
            if (returnTo.is() == State::grace)
                return Transition{state, {ArmingEffect::extendGraceTimer(event.window)}};
            return std::nullopt;
        case Event::graceExpired:
            if (returnTo.is() == State::grace)
                return Transition{ArmingState::disarming(ArmingState::incident(returnTo.trigger())),
                                  {ArmingEffect::startIncident(returnTo.trigger())}};
            return std::nullopt;
        default:
            return std::nullopt;
        }
    }
    }
    return std::nullopt;
}

ArmingEffects ArmingStateMachine::exitEffects(const ArmingState& state)
{
    switch (state.is()) {
    case State::grace:
        return {ArmingEffect::cancelGraceTimer(), ArmingEffect::releaseInputLock(),
                ArmingEffect::stopTriggers()};
    case State::incident:
        return {ArmingEffect::stopIncident(), ArmingEffect::releaseInputLock(), ArmingEffect::stopTriggers()};
    case State::armed:
        return {ArmingEffect::releaseInputLock(), ArmingEffect::stopTriggers()};
    case State::disarming:
        return exitEffects(state.returnTo());
    case State::disarmed:
    case State::arming:
        return {};
    }
    return {};
}

void ArmingStateMachine::send(const ArmingEvent& event)
{
    const auto next = transition(m_state, event, m_timings.gracePeriod);
    if (!next) {
        log.debug("ignored %s in %s", event.toString(), m_state.toString());
        return;
    }
    const ArmingState old = m_state;
    setState(next->state);
    log.notice("%s --%s--> %s", old.toString(), event.toString(), m_state.toString());

    if (old.is() == State::arming && m_state.is() != State::arming && m_armingTask) {
        m_armingTask->cancel();
        m_armingTask.reset();
    }
    for (const ArmingEffect& effect : next->effects)
        perform(effect);
}

void ArmingStateMachine::setState(const ArmingState& state)
{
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
    using Effect = ArmingEffect::Case;
    switch (effect.is) {
    case Effect::startGraceTimer:
        m_graceStartedAt = m_clock.now();
        restartGraceTimer(effect.seconds);
        return;
    case Effect::extendGraceTimer:
        // graceStartedAt keeps its value: a false alarm counts from the first grace start.
        restartGraceTimer(effect.seconds);
        return;
    case Effect::cancelGraceTimer:
        cancelGraceTimer();
        return;
    case Effect::reportMissingPermissions:
        setMissingPermissions(effect.permissions);
        return;
    case Effect::recordFalseAlarm: {
        const double seconds =
            m_graceStartedAt ? double(m_graceStartedAt->msecsTo(m_clock.now())) / 1000.0 : 0.0;
        if (auto handler = m_handler.lock())
            handler->recordFalseAlarm(effect.kind, seconds);
        return;
    }
    case Effect::prepareArming:
        startArming();
        return;
    case Effect::authenticateDisarm:
        startDisarmAuthentication();
        return;
    default:
        break;
    }

    auto handler = m_handler.lock();
    if (!handler)
        return;
    switch (effect.is) {
    case Effect::stopTriggers:
        handler->stopTriggers();
        break;
    case Effect::engageInputLock:
        handler->engageInputLock();
        break;
    case Effect::releaseInputLock:
        handler->releaseInputLock();
        break;
    case Effect::startIncident:
        handler->startIncident(effect.kind);
        break;
    case Effect::stopIncident:
        handler->stopIncident();
        break;
    default:
        break;
    }
}

void ArmingStateMachine::restartGraceTimer(double seconds)
{
    if (m_graceTask)
        m_graceTask->cancel();
    m_graceTask = platform::TaskHandle();
    runGraceTimer(this, &m_clock, seconds, *m_graceTask);
}

void ArmingStateMachine::cancelGraceTimer()
{
    if (m_graceTask)
        m_graceTask->cancel();
    m_graceTask.reset();
    m_graceStartedAt.reset();
}

QCoro::Task<> ArmingStateMachine::runGraceTimer(QPointer<ArmingStateMachine> machine, platform::Clock* clock,
                                                double seconds, platform::TaskHandle task)
{
    co_await clock->sleep(seconds, task);
    if (task.isCancelled() || !machine)
        co_return;
    machine->send(ArmingEvent::graceExpired());
}

void ArmingStateMachine::startArming()
{
    setMissingPermissions({});
    if (m_armingTask)
        m_armingTask->cancel();
    m_armingTask = platform::TaskHandle();
    runArming(this, *m_armingTask);
}

QCoro::Task<> ArmingStateMachine::runArming(QPointer<ArmingStateMachine> machine, platform::TaskHandle task)
{
    auto handler = machine ? machine->m_handler.lock() : nullptr;
    if (!machine || !handler) {
        if (machine)
            machine->send(ArmingEvent::missingPermissions({}));
        co_return;
    }
    platform::Clock* clock = &machine->m_clock;
    const double armingDelay = machine->m_timings.armingDelay;

    const PermissionSet missing = co_await handler->prepareArming(task);
    handler.reset();
    if (task.isCancelled() || !machine)
        co_return;

    if (!missing.empty()) {
        machine->send(ArmingEvent::missingPermissions(missing));
        co_return;
    }
    co_await clock->sleep(armingDelay, task);
    if (task.isCancelled() || !machine)
        co_return;
    machine->send(ArmingEvent::ready());
}

void ArmingStateMachine::startDisarmAuthentication()
{
    if (m_authTaskRunning)
        return; // one prompt at a time: a second request while it is up is absorbed
    m_authTaskRunning = true;
    runDisarmAuthentication(this);
}

QCoro::Task<> ArmingStateMachine::runDisarmAuthentication(QPointer<ArmingStateMachine> machine)
{
    auto handler = machine ? machine->m_handler.lock() : nullptr;
    if (!machine || !handler) {
        if (machine) {
            machine->m_authTaskRunning = false;
            machine->send(ArmingEvent::disarmFailed());
        }
        co_return;
    }
    const bool ok = co_await handler->authenticateDisarm();
    handler.reset();
    if (!machine)
        co_return;
    machine->m_authTaskRunning = false;
    machine->send(ok ? ArmingEvent::disarmAuthed() : ArmingEvent::disarmFailed());
}

} // namespace vellomar
