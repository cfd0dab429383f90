/*
 * Carries out the arming machine's effects and turns shortcut presses, key presses and remote
 * disarms into machine events. create() makes the controller the machine's handler and routes the
 * authenticator's prompt flag to the input tap. Callbacks handed to triggers, the tap and the
 * remote poller hold only a QPointer to the machine or a weak pointer to the controller, so a
 * callback that arrives after either is gone does nothing. prepareArming checks permissions, then
 * starts the triggers, the input lock and the remote disarm in that order, and undoes the starts
 * on any failure. Grace extensions from code entry are capped per arming through
 * m_firstCodeEntryAt, which engageInputLock resets.
 */
#include "alarm/AlarmController.h"

#include "platform/Logger.h"

#include <QPointer>

#include <algorithm>
#include <iterator>

namespace vellomar {

namespace {
const platform::Logger log(QStringLiteral("app"));
// How long the owner has to type a password or an emergency code once they start.
constexpr double codeEntryWindow = 15;
// Code entry keeps the grace period going only this long after the first entry, so that a
// stranger repeating the chord or reopening the prompt gains about a minute at most.
constexpr double codeEntryExtensionLimit = 60;

// Location never blocks arming.
const PermissionSet requiredForArming{Permission::camera, Permission::inputMonitoring, Permission::iCloud,
                                      Permission::accessibility, Permission::touchID};
} // namespace

// The constructor is private, so every controller is owned by a shared_ptr; weak_from_this() in
// prepareArming depends on that ownership.
std::shared_ptr<AlarmController> AlarmController::create(Components components, Seams seams)
{
    std::shared_ptr<AlarmController> controller(new AlarmController(std::move(components), seams));
    // The machine holds its handler weakly, so the caller must keep the returned pointer alive.
    controller->m_components.machine.setHandler(controller);
    std::weak_ptr<AlarmController> weakController = controller;
    // Captures a weak pointer so that the authenticator's callback does not keep the controller
    // alive.
    controller->m_components.authenticator.setOnPasswordPrompt([weakController](bool asking) {
        if (auto self = weakController.lock())
            self->passTypingDuringPasswordPrompt(asking);
    });
    return controller;
}

AlarmController::AlarmController(Components components, Seams seams)
    : m_components(std::move(components)), m_seams(seams)
{
}

void AlarmController::armShortcutPressed()
{
    // Only a disarmed alarm arms; a press in any other state is dropped without logging.
    if (m_components.machine.state().is() != ArmingState::Case::disarmed)
        return;
    log.notice("arm shortcut");
    m_components.machine.send(ArmingEvent::arm());
}

QCoro::Task<PermissionSet> AlarmController::prepareArming(platform::TaskHandle callingTask)
{
    const PermissionSet missing = co_await m_components.permissions.refresh();
    PermissionSet blocking;
    // Only missing permissions that are also required block arming: if location and camera are
    // missing, blocking is {camera}.
    std::set_intersection(missing.begin(), missing.end(), requiredForArming.begin(), requiredForArming.end(),
                          std::inserter(blocking, blocking.begin()));
    // A set emergency code is another way to disarm, so a missing Touch ID stops blocking once a
    // code is set.
    if (blocking.contains(Permission::touchID) && m_components.emergencyCode.isSet())
        blocking.erase(Permission::touchID);
    // Returns before anything has started, both for blocking permissions and for a cancelled
    // arming task.
    if (!blocking.empty() || callingTask.isCancelled())
        co_return blocking;

    // A QPointer is used because trigger callbacks may fire after the machine is destroyed; they
    // then send nothing.
    QPointer<ArmingStateMachine> machine = &m_components.machine;
    for (Trigger* trigger : m_components.triggers) {
        const auto failure = trigger->start([machine](TriggerKind kind) {
            if (machine)
                machine->send(ArmingEvent::trigger(kind));
        });
        // stopTriggers stops every trigger in the list and the remote poller, so triggers started
        // earlier do not stay running after a failure.
        if (failure) {
            log.error("%s trigger failed to start: %s missing", rawValue(trigger->kind()),
                      rawValue(failure->permission));
            stopTriggers();
            co_return PermissionSet{failure->permission};
        }
    }

    std::weak_ptr<AlarmController> weakSelf = weak_from_this();
    // Raw input from the tap fires the input trigger, and key-downs go to handleKeyDown for code
    // entry.
    const bool inputLockStarted = m_components.inputBlocker.tap().start(
        false,
        [machine] {
            if (machine)
                machine->send(ArmingEvent::trigger(TriggerKind::input));
        },
        [weakSelf](quint16 keyCode, quint64 flags) {
            if (auto self = weakSelf.lock())
                self->handleKeyDown(keyCode, flags);
        });
    // A tap that cannot start is reported as missing accessibility, after the triggers are
    // stopped.
    if (!inputLockStarted) {
        log.error("input lock unavailable: %s missing", rawValue(Permission::accessibility));
        stopTriggers();
        co_return PermissionSet{Permission::accessibility};
    }

    if (m_seams.remoteDisarm) {
        // A remote disarm takes the same path as an accepted emergency code.
        m_seams.remoteDisarm->start([weakSelf] {
            if (auto self = weakSelf.lock())
                self->completeDisarm();
        });
    }
    // Not awaited: arming does not wait for the browser list.
    if (m_seams.browserList)
        m_seams.browserList->loadDevices();
    // An empty set tells the machine that arming may proceed.
    co_return PermissionSet{};
}

void AlarmController::stopTriggers()
{
    for (Trigger* trigger : m_components.triggers)
        trigger->stop();
    if (m_seams.remoteDisarm)
        m_seams.remoteDisarm->stop();
}

// Each engagement gives the emergency code its full attempts and clears m_firstCodeEntryAt, so
// every arming gets a fresh minute of grace extensions.
void AlarmController::engageInputLock()
{
    EmergencyCode& code = m_components.emergencyCode;
    code.setAttemptsLeft(EmergencyCode::maximumAttempts);
    code.endEntry();
    m_firstCodeEntryAt.reset();
    EventTap& tap = m_components.inputBlocker.tap();
    if (tap.isLive()) {
        tap.setEnabled(true);
        // The first input after engaging is reported at once.
        tap.setLastReport(EventTap::distantPast);
    }
    // Not before the lock holds: another program may hold a device for a while.
    tap.whenHoldingInput([] { log.notice("input locked"); });
}

void AlarmController::releaseInputLock()
{
    EventTap& tap = m_components.inputBlocker.tap();
    tap.setPassesTyping(false);
    tap.stop(); // the next arming creates a new tap
}

void AlarmController::startIncident(TriggerKind kind)
{
    if (m_seams.incidents)
        m_seams.incidents->start(kind);
}

void AlarmController::stopIncident()
{
    if (m_seams.incidents)
        m_seams.incidents->stop();
}

QCoro::Task<bool> AlarmController::authenticateDisarm()
{
    // The machine holds this handler for as long as the authentication runs.
    const bool ok = co_await m_components.authenticator.authenticate();
    co_return ok;
}

void AlarmController::recordFalseAlarm(TriggerKind kind, double secondsIntoGrace)
{
    // Seconds are logged with one decimal, so 3.27 becomes "3.3s".
    log.notice("false alarm: %s, disarmed %.*fs into grace", rawValue(kind), 1, secondsIntoGrace);
    m_components.falseAlarms.record(FalseAlarm{rawValue(kind), m_components.clock.now(), secondsIntoGrace});
}

// A key can start code entry in two ways: it is the first key typed while the password prompt is
// up (noted once per prompt through hasNotedTyping), or it moves the emergency code from idle to
// entering. Both checks can fire on the same key.
void AlarmController::handleKeyDown(quint16 keyCode, quint64 flags)
{
    DisarmAuthenticator& authenticator = m_components.authenticator;
    if (authenticator.isAskingForPassword() && !authenticator.hasNotedTyping()) {
        authenticator.setHasNotedTyping(true);
        codeEntryStarted();
    }
    EmergencyCode& code = m_components.emergencyCode;
    const bool wasEntering = code.isEntering();
    const bool accepted = code.handleKey(keyCode, flags);
    if (!wasEntering && code.isEntering())
        codeEntryStarted();
    if (accepted) {
        log.notice("disarmed with the emergency code");
        completeDisarm();
    }
}

// Extends grace only while grace is running, including a pending disarm that would return to
// grace. Otherwise the full window is sent and the machine decides what to do with it.
void AlarmController::codeEntryStarted()
{
    ArmingStateMachine& machine = m_components.machine;
    const ArmingState& state = machine.state();
    const bool graceRunning =
        state.is() == ArmingState::Case::grace ||
        (state.is() == ArmingState::Case::disarming && state.returnTo().is() == ArmingState::Case::grace);
    if (!graceRunning) {
        machine.send(ArmingEvent::codeEntryStarted(codeEntryWindow)); // nothing to extend
        return;
    }
    const double now = m_components.clock.monotonicSeconds();
    if (!m_firstCodeEntryAt)
        m_firstCodeEntryAt = now;
    // Example: the first entry at t=100 gives min(15, 60)=15; an entry at t=150 gives min(15,
    // 10)=10; at t=165 the result is -5, so nothing is sent and grace is not extended past t=160.
    const double window = std::min(codeEntryWindow, *m_firstCodeEntryAt + codeEntryExtensionLimit - now);
    if (window > 0)
        machine.send(ArmingEvent::codeEntryStarted(window));
}

// Any pending authentication context is invalidated and forgotten before the machine hears
// disarmAuthed.
void AlarmController::completeDisarm()
{
    DisarmAuthenticator& authenticator = m_components.authenticator;
    if (const auto context = authenticator.current())
        context->invalidate();
    authenticator.clearCurrent();
    m_components.machine.send(ArmingEvent::disarmAuthed());
}

void AlarmController::passTypingDuringPasswordPrompt(bool passes)
{
    m_components.inputBlocker.tap().setPassesTyping(passes);
}

void AlarmController::holdStill()
{
    m_components.machine.holdStill();
    stopTriggers();
}

// While disarming, the state that a failed authentication would return to decides. Disarmed and
// arming have no alarm to record. For example, disarming(grace(k)) records k.
void AlarmController::recordIncidentBeforeTheEnd(const QString& cause)
{
    const ArmingState& state = m_components.machine.state();
    const ArmingState& alarm = state.is() == ArmingState::Case::disarming ? state.returnTo() : state;
    if (alarm.is() == ArmingState::Case::disarmed || alarm.is() == ArmingState::Case::arming)
        return;
    // Whoever closed the connection or sent the signal got past the lock: that is input.
    const TriggerKind trigger = alarm.is() == ArmingState::Case::armed ? TriggerKind::input : alarm.trigger();
    log.error("%{public}s while armed: ending with the incident recorded", cause);
    if (m_seams.incidents)
        m_seams.incidents->recordBeforeTheEnd(trigger);
}

} // namespace vellomar
