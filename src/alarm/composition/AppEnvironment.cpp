#include "alarm/composition/AppEnvironment.h"

#include "alarm/AppDataDirectory.h"
#include "alarm/InputTrigger.h"
#include "alarm/PowerTrigger.h"
#include "alarm/WakeTrigger.h"
#include "platform/Logger.h"
#include "platform/linux/cloud/LocalCloudDatabase.h"

#include <QPointer>

namespace vellomar {

namespace {
const platform::Logger log(QStringLiteral("app"));
constexpr ArmingStateMachine::Timings applicationTimings{5, 4};
constexpr double inputDebounce = 1;
// How long the owner has to type a password or an emergency code once they start.
constexpr double codeEntryWindow = 15;

const PermissionSet requiredForArming{Permission::camera, Permission::inputMonitoring, Permission::iCloud,
                                      Permission::accessibility, Permission::touchID};
} // namespace

std::shared_ptr<AppEnvironment> AppEnvironment::create(platform::Services& services)
{
    std::shared_ptr<AppEnvironment> environment(new AppEnvironment(services));
    environment->wire();
    return environment;
}

AppEnvironment::AppEnvironment(platform::Services& services) : m_services(services)
{
    m_armShortcut = std::make_unique<ArmShortcut>(*m_services.defaults, *m_services.hotKeys);
    // The first use of the application data folder, so a legacy folder is moved here.
    m_falseAlarms = std::make_unique<FalseAlarmLog>(std::nullopt, m_services.recordWriter);
    // The cloud database is ready before its first user, the remote disarm.
    if (!m_services.cloudDatabase)
        m_services.cloudDatabase = std::make_unique<platform::LocalCloudDatabase>(
            platform::LocalCloudDatabase::chosenFolder(*m_services.defaults, appDataDirectory()),
            *m_services.clock);
    m_machine = std::make_unique<ArmingStateMachine>(applicationTimings, *m_services.clock);
    // The capture service and the authenticator come later; the checker asks them only once
    // everything is built.
    m_permissions = std::make_unique<PermissionChecker>(
        PermissionChecker::Probes{[this] { return m_capture->hasCamera(); }, *m_services.cameras,
                                  *m_services.inputAccess,
                                  [this] { return m_authenticator->availableMethod(); }, *m_services.location,
                                  *m_services.cloudDatabase, *m_services.urlOpener},
        PermissionHelpPage());
    m_triggers.push_back(std::make_unique<WakeTrigger>(*m_services.workspaceNotifications));
    m_triggers.push_back(std::make_unique<InputTrigger>(
        std::make_unique<EventTap>(EventTap::Mode::listen, EventTap::listenMask(), inputDebounce,
                                   *m_services.eventTaps, *m_services.clock)));
    m_triggers.push_back(std::make_unique<PowerTrigger>(*m_services.powerSources));
    m_inputBlocker = std::make_unique<InputBlocker>(
        std::make_unique<EventTap>(EventTap::Mode::block, EventTap::blockMask(), inputDebounce,
                                   *m_services.eventTaps, *m_services.clock));
    m_facePositions = std::make_unique<FacePositions>();
    m_emergencyCode = std::make_unique<EmergencyCode>(*m_services.defaults, *m_services.clock);
    const EvidenceStore evidenceStore;
    m_incidentLog = std::make_unique<IncidentLog>(evidenceStore, *m_falseAlarms, *m_services.clock,
                                                  *m_services.fileViewer);
    m_capture = std::make_unique<CaptureService>(
        CaptureService::Platform{*m_services.cameras, *m_services.captureSession, *m_services.faceRectangles,
                                 *m_services.jpegEncoder, *m_services.clock});
    m_kiosk = std::make_unique<KioskWindow>(*m_emergencyCode, *m_services.presentationLock);
    m_locationProvider = std::make_unique<LocationProvider>(*m_services.location, *m_services.clock);
    m_authenticator = std::make_unique<DisarmAuthenticator>(*m_services.authentication);
}

void AppEnvironment::wire()
{
    m_machine->setHandler(weak_from_this());
    std::weak_ptr<AppEnvironment> weakSelf = weak_from_this();
    m_authenticator->setOnPasswordPrompt([weakSelf](bool asking) {
        if (auto self = weakSelf.lock())
            self->passTypingDuringPasswordPrompt(asking);
    });
    // What the input lock lets through while the prompt is up goes to the prompt.
    m_services.eventTaps->setTypingReceiver(&m_services.authentication->passedTypingReceiver());
}

void AppEnvironment::start()
{
    // Nobody waits for the first refresh: the panel reads what it publishes.
    m_permissions->refresh();
    std::weak_ptr<AppEnvironment> weakSelf = weak_from_this();
    m_armShortcut->install([weakSelf] {
        if (auto self = weakSelf.lock())
            self->armShortcutPressed();
    });
}

void AppEnvironment::armShortcutPressed()
{
    if (m_machine->state().is() != ArmingState::Case::disarmed)
        return;
    log.notice("arm shortcut");
    m_machine->send(ArmingEvent::arm());
}

QCoro::Task<PermissionSet> AppEnvironment::prepareArming(platform::TaskHandle callingTask)
{
    const PermissionSet missing = co_await m_permissions->refresh();
    PermissionSet blocking;
    std::set_intersection(missing.begin(), missing.end(), requiredForArming.begin(), requiredForArming.end(),
                          std::inserter(blocking, blocking.begin()));
    if (blocking.contains(Permission::touchID) && m_emergencyCode->isSet())
        blocking.erase(Permission::touchID);
    if (!blocking.empty() || callingTask.isCancelled())
        co_return blocking;

    QPointer<ArmingStateMachine> machine = m_machine.get();
    for (const auto& trigger : m_triggers) {
        const auto failure = trigger->start([machine](TriggerKind kind) {
            if (machine)
                machine->send(ArmingEvent::trigger(kind));
        });
        if (failure) {
            log.error("%s trigger failed to start: %s missing", rawValue(trigger->kind()),
                      rawValue(failure->permission));
            stopTriggers();
            co_return PermissionSet{failure->permission};
        }
    }

    std::weak_ptr<AppEnvironment> weakSelf = weak_from_this();
    const bool inputLockStarted = m_inputBlocker->tap().start(
        false,
        [machine] {
            if (machine)
                machine->send(ArmingEvent::trigger(TriggerKind::input));
        },
        [weakSelf](quint16 keyCode, quint64 flags) {
            if (auto self = weakSelf.lock())
                self->handleKeyDown(keyCode, flags);
        });
    if (!inputLockStarted) {
        log.error("input lock unavailable: %s missing", rawValue(Permission::accessibility));
        stopTriggers();
        co_return PermissionSet{Permission::accessibility};
    }
    co_return PermissionSet{};
}

void AppEnvironment::stopTriggers()
{
    for (const auto& trigger : m_triggers)
        trigger->stop();
}

void AppEnvironment::engageInputLock()
{
    m_emergencyCode->setAttemptsLeft(EmergencyCode::maximumAttempts);
    m_emergencyCode->endEntry();
    EventTap& tap = m_inputBlocker->tap();
    if (tap.isLive()) {
        tap.setEnabled(true);
        // The first input after engaging is reported at once.
        tap.setLastReport(EventTap::distantPast);
    }
    log.notice("input locked");
}

void AppEnvironment::releaseInputLock()
{
    EventTap& tap = m_inputBlocker->tap();
    tap.setPassesTyping(false);
    tap.stop(); // the next arming creates a new tap
}

void AppEnvironment::startIncident(TriggerKind) {}

void AppEnvironment::stopIncident() {}

QCoro::Task<bool> AppEnvironment::authenticateDisarm()
{
    // The machine holds this handler for as long as the authentication runs.
    const bool ok = co_await m_authenticator->authenticate();
    co_return ok;
}

void AppEnvironment::recordFalseAlarm(TriggerKind kind, double secondsIntoGrace)
{
    log.notice("false alarm: %s, disarmed %.*fs into grace", rawValue(kind), 1, secondsIntoGrace);
    m_falseAlarms->record(FalseAlarm{rawValue(kind), m_services.clock->now(), secondsIntoGrace});
}

void AppEnvironment::handleKeyDown(quint16 keyCode, quint64 flags)
{
    if (m_authenticator->isAskingForPassword() && !m_authenticator->hasNotedTyping()) {
        m_authenticator->setHasNotedTyping(true);
        m_machine->send(ArmingEvent::codeEntryStarted(codeEntryWindow));
    }
    const bool wasEntering = m_emergencyCode->isEntering();
    const bool accepted = m_emergencyCode->handleKey(keyCode, flags);
    if (!wasEntering && m_emergencyCode->isEntering())
        m_machine->send(ArmingEvent::codeEntryStarted(codeEntryWindow));
    if (accepted) {
        log.notice("disarmed with the emergency code");
        completeDisarm();
    }
}

void AppEnvironment::completeDisarm()
{
    if (const auto context = m_authenticator->current())
        context->invalidate();
    m_authenticator->clearCurrent();
    m_machine->send(ArmingEvent::disarmAuthed());
}

void AppEnvironment::passTypingDuringPasswordPrompt(bool passes)
{
    m_inputBlocker->tap().setPassesTyping(passes);
}

} // namespace vellomar
