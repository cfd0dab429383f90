/*
 * Builds every alarm part from the platform services and the remote root, in member order, then
 * hands references to them to the controller it creates. The permission checker reaches parts
 * built later through lambdas that capture this. The controller is shared, so the callbacks given
 * to the display-loss watcher and the arm shortcut can hold it weakly and do nothing once it is
 * gone.
 */
#include "alarm/composition/AlarmRoot.h"

#include "alarm/InputTrigger.h"
#include "alarm/PowerTrigger.h"
#include "alarm/WakeTrigger.h"
#include "alarm/composition/RemoteRoot.h"
#include "alarm/ui/KioskWindow.h"

namespace vellomar {

namespace {
constexpr ArmingStateMachine::Timings applicationTimings{5, 4};
constexpr double inputDebounce = 1;
} // namespace

AlarmRoot::AlarmRoot(platform::Services& services, RemoteRoot& remote)
{
    m_armShortcut = std::make_unique<ArmShortcut>(*services.defaults, *services.hotKeys);
    m_falseAlarms = std::make_unique<FalseAlarmLog>(std::nullopt, services.recordWriter);
    m_machine = std::make_unique<ArmingStateMachine>(applicationTimings, *services.clock);
    // The capture service and the authenticator come later; the checker asks them only once
    // everything is built.
    m_permissions = std::make_unique<PermissionChecker>(
        PermissionChecker::Probes{[this] { return m_incidents->capture().hasCamera(); }, *services.cameras,
                                  *services.inputAccess,
                                  [this] { return m_authenticator->availableMethod(); }, *services.location,
                                  remote.cloudDatabase(), *services.urlOpener},
        PermissionHelpPage());
    m_triggers.push_back(std::make_unique<WakeTrigger>(*services.workspaceNotifications));
    // The input trigger and the input blocker each get their own event tap, one listening and one
    // blocking, with the same debounce.
    m_triggers.push_back(std::make_unique<InputTrigger>(
        std::make_unique<EventTap>(EventTap::Mode::listen, EventTap::listenMask(), inputDebounce,
                                   *services.eventTaps, *services.clock)));
    m_triggers.push_back(std::make_unique<PowerTrigger>(*services.powerSources));
    m_inputBlocker = std::make_unique<InputBlocker>(std::make_unique<EventTap>(
        EventTap::Mode::block, EventTap::blockMask(), inputDebounce, *services.eventTaps, *services.clock));
    m_facePositions = std::make_unique<FacePositions>();
    m_emergencyCode = std::make_unique<EmergencyCode>(*services.defaults, *services.clock);
    const EvidenceStore evidenceStore;
    m_incidentLog =
        std::make_unique<IncidentLog>(evidenceStore, *m_falseAlarms, *services.clock, *services.fileViewer);
    m_incidents = std::make_unique<IncidentCoordinator>(
        std::make_unique<CaptureService>(CaptureService::Platform{*services.cameras, *services.captureSession,
                                                                  *services.faceRectangles,
                                                                  *services.jpegEncoder, *services.clock}),
        evidenceStore, remote.uploader(), *m_facePositions,
        std::make_unique<KioskWindow>(*m_emergencyCode, *services.presentationLock),
        std::make_unique<LocationProvider>(*services.location, *services.clock),
        IncidentCoordinator::Platform{*services.clock, *services.defaults, *services.powerSources,
                                      *services.cameras, *services.computerName, *services.recordWriter});
    m_authenticator = std::make_unique<DisarmAuthenticator>(*services.authentication);

    // Created last, since its components are references to the parts built above; triggers() hands
    // it the three triggers as plain pointers in the order wake, input, power.
    m_controller = AlarmController::create(
        AlarmController::Components{*m_machine, *m_permissions, triggers(), *m_inputBlocker, *m_emergencyCode,
                                    *m_authenticator, *m_falseAlarms, *services.clock},
        AlarmController::Seams{m_incidents.get(), remote.remoteDisarm(), remote.browserList()});
    // What the input lock lets through while the prompt is up goes to the prompt.
    services.eventTaps->setTypingReceiver(&services.authentication->passedTypingReceiver());
    // Closing the application's display connection ends the process; it must not end an armed
    // alarm without a trace.
    if (services.displayLoss) {
        std::weak_ptr<AlarmController> controller = m_controller;
        // Held weakly so the callback keeps nothing alive; once the controller is destroyed, a
        // closed connection records nothing.
        services.displayLoss->setCallback([controller] {
            if (auto self = controller.lock())
                self->recordIncidentBeforeTheEnd(QStringLiteral("display connection closed"));
        });
    }
}

// Members are destroyed in reverse order, so the controller goes first, before the parts it refers
// to.
AlarmRoot::~AlarmRoot() = default;

std::vector<Trigger*> AlarmRoot::triggers() const
{
    std::vector<Trigger*> triggers;
    for (const auto& trigger : m_triggers)
        triggers.push_back(trigger.get());
    return triggers;
}

void AlarmRoot::close()
{
    // Holding the alarm still keeps its timers and triggers from acting during the event-loop
    // turns the ended attempt needs; hasStepsRunning tells when that attempt has finished.
    m_controller->holdStill();
    m_authenticator->endAttempts();
}

void AlarmRoot::installArmShortcut()
{
    std::weak_ptr<AlarmController> controller = m_controller;
    // A press after the controller is gone finds the weak pointer empty and does nothing.
    m_armShortcut->install([controller] {
        if (auto self = controller.lock())
            self->armShortcutPressed();
    });
}

} // namespace vellomar
