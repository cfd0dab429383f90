#pragma once

#include "alarm/AlarmController.h"
#include "alarm/CaptureService.h"
#include "support/FakeAlarmSeams.h"
#include "support/FakeServices.h"

#include <memory>
#include <vector>

namespace vellomar::test {

// The alarm core over fake services, with the controller as the machine's effect handler and
// the seams recorded, as the alarm root wires them in the application. Components are built
// on build(), so a test can change the fakes first.
class AlarmRig {
public:
    // With `withSeams` false the seams are absent, as before their subsystems are built.
    explicit AlarmRig(bool withSeams = true);
    ~AlarmRig();

    FakeServices fakes;
    FakeAlarmSeams seams;
    // What runs the incident; a recording fake unless a test hands in a real one before build().
    IncidentRunner* incidents = &seams.incidents;

    void build();

    ArmingStateMachine& machine() { return *m_machine; }
    PermissionChecker& permissions() { return *m_permissions; }
    EmergencyCode& emergencyCode() { return *m_emergencyCode; }
    DisarmAuthenticator& authenticator() { return *m_authenticator; }
    FalseAlarmLog& falseAlarms() { return *m_falseAlarms; }
    AlarmController& controller() { return *m_controller; }

    // Sends arm and lets the arming delay run out.
    void arm();

private:
    bool m_withSeams;
    std::unique_ptr<FalseAlarmLog> m_falseAlarms;
    std::unique_ptr<ArmingStateMachine> m_machine;
    std::unique_ptr<PermissionChecker> m_permissions;
    std::vector<std::unique_ptr<Trigger>> m_triggers;
    std::unique_ptr<InputBlocker> m_inputBlocker;
    std::unique_ptr<EmergencyCode> m_emergencyCode;
    std::unique_ptr<CaptureService> m_capture;
    std::unique_ptr<DisarmAuthenticator> m_authenticator;
    std::shared_ptr<AlarmController> m_controller;
};

} // namespace vellomar::test
