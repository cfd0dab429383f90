/*
 * Builds the alarm core over the rig's fakes and owns every part, handing the controller
 * references and raw trigger pointers whose owners stay in the rig. build() must run before any
 * accessor, since each component pointer stays empty until then. arm() and the destructor both
 * drain pending events, so that effects the machine has queued, and replies to prompts, run before
 * a test checks state or the rig goes away.
 */
#include "support/AlarmRig.h"

#include "alarm/InputTrigger.h"
#include "alarm/PowerTrigger.h"
#include "alarm/WakeTrigger.h"
#include "support/ManualQueue.h"

namespace vellomar::test {

AlarmRig::AlarmRig(bool withSeams) : m_withSeams(withSeams) {}

AlarmRig::~AlarmRig()
{
    // The prompt's reply reaches an attempt on a later turn of the event loop: with its owners
    // gone, let that turn come, so that the attempt ends rather than stays suspended.
    m_controller.reset();
    m_authenticator.reset();
    m_machine.reset();
    drainEvents();
}

void AlarmRig::build()
{
    platform::Services& s = fakes.services;
    m_falseAlarms = std::make_unique<FalseAlarmLog>(
        fakes.folder().filePath(QStringLiteral("false-alarms.json")), fakes.services.recordWriter);
    m_machine = std::make_unique<ArmingStateMachine>(ArmingStateMachine::Timings{5, 4}, *s.clock);
    // The probe lambdas read m_capture and m_authenticator when called rather than when built,
    // which lets those two be created further down; a probe called before build() returns would
    // reach an empty pointer.
    m_permissions = std::make_unique<PermissionChecker>(
        PermissionChecker::Probes{[this] { return m_capture->hasCamera(); }, *s.cameras, *s.inputAccess,
                                  [this] { return m_authenticator->availableMethod(); }, *s.location,
                                  *s.cloudDatabase, *s.urlOpener},
        PermissionHelpPage());
    m_triggers.push_back(std::make_unique<WakeTrigger>(*s.workspaceNotifications));
    m_triggers.push_back(std::make_unique<InputTrigger>(std::make_unique<EventTap>(
        EventTap::Mode::listen, EventTap::listenMask(), 1, *s.eventTaps, *s.clock)));
    m_triggers.push_back(std::make_unique<PowerTrigger>(*s.powerSources));
    m_inputBlocker = std::make_unique<InputBlocker>(
        std::make_unique<EventTap>(EventTap::Mode::block, EventTap::blockMask(), 1, *s.eventTaps, *s.clock));
    m_emergencyCode = std::make_unique<EmergencyCode>(*s.defaults, *s.clock);
    m_capture = std::make_unique<CaptureService>(
        CaptureService::Platform{*s.cameras, *s.captureSession, *s.faceRectangles, *s.jpegEncoder, *s.clock},
        std::make_unique<ManualQueue>());
    m_authenticator = std::make_unique<DisarmAuthenticator>(*s.authentication);

    // The controller gets plain pointers, while m_triggers keeps ownership, so the triggers must
    // outlive m_controller.
    std::vector<Trigger*> triggers;
    for (const auto& trigger : m_triggers)
        triggers.push_back(trigger.get());
    // Left default-built when m_withSeams is false, so the controller gets no seams at all.
    AlarmController::Seams seams;
    if (m_withSeams)
        seams = {incidents, &this->seams.remoteDisarm, &this->seams.browserList};
    m_controller = AlarmController::create(
        AlarmController::Components{*m_machine, *m_permissions, triggers, *m_inputBlocker, *m_emergencyCode,
                                    *m_authenticator, *m_falseAlarms, *s.clock},
        seams);
}

void AlarmRig::arm()
{
    m_machine->send(ArmingEvent::arm());
    // Drained before time moves, so that the machine's effects on the controller run first.
    drainEvents();
    fakes.clock().advance(5);
}

} // namespace vellomar::test
