#pragma once

#include "alarm/ArmingEffectHandler.h"
#include "alarm/ArmingStateMachine.h"
#include "alarm/BrowserListLoader.h"
#include "alarm/DisarmAuthenticator.h"
#include "alarm/EmergencyCode.h"
#include "alarm/FalseAlarmLog.h"
#include "alarm/IncidentRunner.h"
#include "alarm/InputBlocker.h"
#include "alarm/PermissionChecker.h"
#include "alarm/RemoteDisarmPoller.h"
#include "alarm/Trigger.h"
#include "platform/Clock.h"

#include <memory>
#include <optional>
#include <vector>

namespace vellomar {

// Carries out the arming state machine's effects and holds the arming policy: which missing
// permissions block arming, the order in which triggers and the input lock start, and how key
// presses and disarms without the prompt reach the machine. Main thread only.
class AlarmController : public ArmingEffectHandler, public std::enable_shared_from_this<AlarmController> {
public:
    struct Components {
        ArmingStateMachine& machine;
        PermissionChecker& permissions;
        std::vector<Trigger*> triggers; // started in this order
        InputBlocker& inputBlocker;
        EmergencyCode& emergencyCode;
        DisarmAuthenticator& authenticator;
        FalseAlarmLog& falseAlarms;
        platform::Clock& clock;
    };
    // Subsystems that reach the alarm later; each may be absent.
    struct Seams {
        IncidentRunner* incidents = nullptr;
        RemoteDisarmPoller* remoteDisarm = nullptr;
        BrowserListLoader* browserList = nullptr;
    };

    // Builds the controller, makes it the machine's effect handler and lets plain typing pass
    // the input lock while the password prompt is up.
    static std::shared_ptr<AlarmController> create(Components components, Seams seams);

    // ArmingEffectHandler
    QCoro::Task<PermissionSet> prepareArming(platform::TaskHandle callingTask) override;
    void stopTriggers() override;
    void engageInputLock() override;
    void releaseInputLock() override;
    void startIncident(TriggerKind kind) override;
    void stopIncident() override;
    QCoro::Task<bool> authenticateDisarm() override;
    void recordFalseAlarm(TriggerKind kind, double secondsIntoGrace) override;

    // The input lock's key-down callback.
    void handleKeyDown(quint16 keyCode, quint64 flags);
    // The arm shortcut's press: arms when disarmed, does nothing otherwise.
    void armShortcutPressed();
    // Disarms without the prompt (emergency code accepted, or a remote disarm).
    void completeDisarm();
    // While the password prompt is up, plain typing passes the input lock to reach it.
    void passTypingDuringPasswordPrompt(bool passes);
    // For the end of the app: stops the triggers and the remote disarm and holds the machine
    // still, so nothing arms, fires, disarms or starts an incident while the last steps run.
    void holdStill();
    // The process is about to end although armed (its display connection was closed, or a
    // signal ends it; `cause` says which in the log): the incident, the running one or one that
    // starts now, is recorded before this returns.
    void recordIncidentBeforeTheEnd(const QString& cause);

private:
    AlarmController(Components components, Seams seams);

    // The owner began typing a password or an emergency code.
    void codeEntryStarted();

    Components m_components;
    Seams m_seams;
    // Monotonic seconds of the first code entry that extended this arming's grace period.
    std::optional<double> m_firstCodeEntryAt;
};

} // namespace vellomar
