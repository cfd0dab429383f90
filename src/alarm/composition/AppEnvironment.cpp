#include "alarm/composition/AppEnvironment.h"

#include "alarm/InputTrigger.h"
#include "platform/Logger.h"

#include <QPointer>

namespace vellomar {

namespace {
const platform::Logger log(QStringLiteral("app"));
constexpr ArmingStateMachine::Timings applicationTimings{5, 4};
constexpr double inputDebounce = 1;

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
    m_machine = std::make_unique<ArmingStateMachine>(applicationTimings, *m_services.clock);
    m_triggers.push_back(std::make_unique<InputTrigger>(
        std::make_unique<EventTap>(EventTap::Mode::listen, EventTap::listenMask(), inputDebounce,
                                   *m_services.eventTaps, *m_services.clock)));
    m_inputBlocker = std::make_unique<InputBlocker>(
        std::make_unique<EventTap>(EventTap::Mode::block, EventTap::blockMask(), inputDebounce,
                                   *m_services.eventTaps, *m_services.clock));
}

void AppEnvironment::wire()
{
    m_machine->setHandler(weak_from_this());
}

void AppEnvironment::start()
{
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
    PermissionSet missing;
    PermissionSet blocking;
    std::set_intersection(missing.begin(), missing.end(), requiredForArming.begin(), requiredForArming.end(),
                          std::inserter(blocking, blocking.begin()));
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
    co_return false;
}

void AppEnvironment::recordFalseAlarm(TriggerKind kind, double secondsIntoGrace)
{
    log.notice("false alarm: %s, disarmed %.*fs into grace", rawValue(kind), 1, secondsIntoGrace);
}

void AppEnvironment::handleKeyDown(quint16, quint64) {}

void AppEnvironment::completeDisarm()
{
    m_machine->send(ArmingEvent::disarmAuthed());
}

} // namespace vellomar
