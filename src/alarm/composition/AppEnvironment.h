#pragma once

#include "alarm/ArmShortcut.h"
#include "alarm/ArmingEffectHandler.h"
#include "alarm/ArmingStateMachine.h"
#include "alarm/CaptureService.h"
#include "alarm/DisarmAuthenticator.h"
#include "alarm/EmergencyCode.h"
#include "alarm/FacePositions.h"
#include "alarm/FalseAlarmLog.h"
#include "alarm/IncidentLog.h"
#include "alarm/InputBlocker.h"
#include "alarm/LocationProvider.h"
#include "alarm/PermissionChecker.h"
#include "alarm/Trigger.h"
#include "alarm/ui/KioskWindow.h"
#include "platform/Services.h"

#include <memory>
#include <vector>

namespace vellomar {

// The composition root: builds every component once, in a fixed order, keeps it for the life
// of the process, wires the components together and carries out the arming effects.
// Main thread only.
class AppEnvironment : public ArmingEffectHandler, public std::enable_shared_from_this<AppEnvironment> {
public:
    static std::shared_ptr<AppEnvironment> create(platform::Services& services);

    // Launch-time start-up, once launching has finished.
    void start();

    ArmingStateMachine& machine() { return *m_machine; }
    PermissionChecker& permissions() { return *m_permissions; }
    EmergencyCode& emergencyCode() { return *m_emergencyCode; }
    IncidentLog& incidentLog() { return *m_incidentLog; }
    ArmShortcut& armShortcut() { return *m_armShortcut; }
    FacePositions& facePositions() { return *m_facePositions; }
    DisarmAuthenticator& authenticator() { return *m_authenticator; }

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

private:
    explicit AppEnvironment(platform::Services& services);
    void wire();

    platform::Services& m_services;

    // In the order they are built.
    std::unique_ptr<ArmShortcut> m_armShortcut;
    std::unique_ptr<FalseAlarmLog> m_falseAlarms;
    std::unique_ptr<ArmingStateMachine> m_machine;
    std::unique_ptr<PermissionChecker> m_permissions;
    std::vector<std::unique_ptr<Trigger>> m_triggers; // wake, input, power
    std::unique_ptr<InputBlocker> m_inputBlocker;
    std::unique_ptr<FacePositions> m_facePositions;
    std::unique_ptr<EmergencyCode> m_emergencyCode;
    std::unique_ptr<IncidentLog> m_incidentLog;
    std::unique_ptr<CaptureService> m_capture;
    std::unique_ptr<KioskWindow> m_kiosk;
    std::unique_ptr<LocationProvider> m_locationProvider;
    std::unique_ptr<DisarmAuthenticator> m_authenticator;
};

} // namespace vellomar
