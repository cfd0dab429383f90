#pragma once

#include "alarm/AlarmController.h"
#include "alarm/ArmShortcut.h"
#include "alarm/ArmingStateMachine.h"
#include "alarm/DisarmAuthenticator.h"
#include "alarm/EmergencyCode.h"
#include "alarm/FacePositions.h"
#include "alarm/FalseAlarmLog.h"
#include "alarm/IncidentLog.h"
#include "alarm/InputBlocker.h"
#include "alarm/PermissionChecker.h"
#include "alarm/Trigger.h"
#include "alarm/incident/IncidentCoordinator.h"
#include "platform/Services.h"

#include <memory>
#include <vector>

namespace vellomar {

class RemoteRoot;

// Builds and wires the alarm core: the state machine, the triggers, the input lock, the
// disarm paths, the incident parts and the controller that carries out the machine's effects.
// Main thread only.
class AlarmRoot {
public:
    AlarmRoot(platform::Services& services, RemoteRoot& remote);
    ~AlarmRoot();

    AlarmRoot(const AlarmRoot&) = delete;
    AlarmRoot& operator=(const AlarmRoot&) = delete;

    // Installs the arm shortcut, which arms while disarmed.
    void installArmShortcut();

    // For quitting: holds the alarm still and ends the disarm attempt in flight, whose step then
    // ends on a later turn of the event loop.
    void close();
    bool hasStepsRunning() const { return m_authenticator->hasRunningSteps(); }

    ArmShortcut& armShortcut() { return *m_armShortcut; }
    FalseAlarmLog& falseAlarms() { return *m_falseAlarms; }
    ArmingStateMachine& machine() { return *m_machine; }
    PermissionChecker& permissions() { return *m_permissions; }
    InputBlocker& inputBlocker() { return *m_inputBlocker; }
    FacePositions& facePositions() { return *m_facePositions; }
    EmergencyCode& emergencyCode() { return *m_emergencyCode; }
    IncidentLog& incidentLog() { return *m_incidentLog; }
    IncidentCoordinator& incidents() { return *m_incidents; }
    DisarmAuthenticator& authenticator() { return *m_authenticator; }
    AlarmController& controller() { return *m_controller; }

private:
    std::vector<Trigger*> triggers() const;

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
    // Holds the capture service, the evidence store, the lock screen and the location provider.
    std::unique_ptr<IncidentCoordinator> m_incidents;
    std::unique_ptr<DisarmAuthenticator> m_authenticator;
    // Held weakly by the machine, so shared.
    std::shared_ptr<AlarmController> m_controller;
};

} // namespace vellomar
