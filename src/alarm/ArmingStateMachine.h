#pragma once

#include "alarm/ArmingEffect.h"
#include "alarm/ArmingEffectHandler.h"
#include "alarm/ArmingEvent.h"
#include "alarm/ArmingState.h"
#include "platform/Clock.h"
#include "platform/TaskHandle.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

namespace vellomar {

// The one authority on the alarm's state. Other components change it only by sending events;
// a pure transition function gives the new state and the ordered effects. Main thread only.
class ArmingStateMachine : public QObject {
    Q_OBJECT
public:
    struct Timings {
        double armingDelay; // seconds
        double gracePeriod; // seconds
    };

    struct Transition {
        ArmingState state;
        ArmingEffects effects;
    };

    ArmingStateMachine(Timings timings, platform::Clock& clock, QObject* parent = nullptr);
    // Ends the arming and grace timers, so that neither outlives the machine asleep on the clock.
    ~ArmingStateMachine() override;

    const ArmingState& state() const { return m_state; }
    const PermissionSet& missingPermissions() const { return m_missingPermissions; }

    // Set once by the composition root; held weakly.
    void setHandler(std::weak_ptr<ArmingEffectHandler> handler) { m_handler = std::move(handler); }

    // The only way to change the state; an event that does not apply is ignored.
    void send(const ArmingEvent& event);
    // For the end of the app: ends the arming and grace timers and ignores every later event, so
    // the state stays as it is while the last steps of the process run.
    void holdStill();

    static std::optional<Transition> transition(const ArmingState& state, const ArmingEvent& event,
                                                double gracePeriod);
    static ArmingEffects exitEffects(const ArmingState& state);

signals:
    void stateChanged();
    void missingPermissionsChanged();

private:
    void setState(const ArmingState& state);
    void setMissingPermissions(const PermissionSet& permissions);
    void perform(const ArmingEffect& effect);
    // One a case: an effect without its own overload fails to compile.
    void perform(const ArmingEffect::StartGraceTimer& effect);
    void perform(const ArmingEffect::ExtendGraceTimer& effect);
    void perform(const ArmingEffect::StartIncident& effect);
    void perform(const ArmingEffect::ReportMissingPermissions& effect);
    void perform(const ArmingEffect::RecordFalseAlarm& effect);
    void perform(const ArmingEffect::PrepareArming& effect);
    void perform(const ArmingEffect::StopTriggers& effect);
    void perform(const ArmingEffect::EngageInputLock& effect);
    void perform(const ArmingEffect::ReleaseInputLock& effect);
    void perform(const ArmingEffect::CancelGraceTimer& effect);
    void perform(const ArmingEffect::StopIncident& effect);
    void perform(const ArmingEffect::AuthenticateDisarm& effect);
    void restartGraceTimer(double seconds);

    static QCoro::Task<> runGraceTimer(QPointer<ArmingStateMachine> machine, platform::Clock* clock,
                                       double seconds, platform::TaskHandle task);
    static QCoro::Task<> runArming(QPointer<ArmingStateMachine> machine, platform::TaskHandle task);
    static QCoro::Task<> runDisarmAuthentication(QPointer<ArmingStateMachine> machine);

    ArmingState m_state = ArmingState::disarmed();
    PermissionSet m_missingPermissions;
    std::weak_ptr<ArmingEffectHandler> m_handler;
    Timings m_timings;
    platform::Clock& m_clock;
    std::optional<platform::TaskHandle> m_armingTask;
    std::optional<platform::TaskHandle> m_graceTask;
    std::optional<QDateTime> m_graceStartedAt;
    bool m_authTaskRunning = false;
    bool m_isHeldStill = false;
};

} // namespace vellomar
