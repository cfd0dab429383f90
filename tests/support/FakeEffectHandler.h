/*
 * A fake ArmingEffectHandler that logs each call by name, with the trigger kind in brackets where
 * one is passed, so tests can compare an ordered list. prepareArming and authenticateDisarm may
 * suspend on a single-slot gate until the matching release.
 */
#pragma once

#include "alarm/ArmingEffectHandler.h"

#include <QStringList>

#include <coroutine>
#include <optional>

namespace vellomar::test {

// Records each handler call by name; preparation and authentication answer at once with the
// scripted values, or stay pending until released when asked to.
class FakeEffectHandler : public ArmingEffectHandler {
public:
    QStringList calls;
    PermissionSet preparationResult;
    bool authenticationResult = false;
    bool holdPreparation = false;
    bool holdAuthentication = false;
    // The kind and seconds of each recordFalseAlarm call, in call order, alongside its entry in
    // calls.
    std::vector<std::pair<TriggerKind, double>> falseAlarms;

    QCoro::Task<PermissionSet> prepareArming(platform::TaskHandle) override;
    void stopTriggers() override { calls << QStringLiteral("stopTriggers"); }
    void engageInputLock() override { calls << QStringLiteral("engageInputLock"); }
    void releaseInputLock() override { calls << QStringLiteral("releaseInputLock"); }
    void startIncident(TriggerKind kind) override
    {
        calls << QStringLiteral("startIncident(%1)").arg(rawValue(kind));
    }
    void stopIncident() override { calls << QStringLiteral("stopIncident"); }
    QCoro::Task<bool> authenticateDisarm() override;
    void recordFalseAlarm(TriggerKind kind, double seconds) override
    {
        calls << QStringLiteral("recordFalseAlarm(%1)").arg(rawValue(kind));
        falseAlarms.emplace_back(kind, seconds);
    }

    // Lets a held preparation or authentication finish.
    void releasePreparation();
    void releaseAuthentication(bool ok);
    // True while an authentication is parked; releaseAuthentication clears it before resuming.
    bool authenticationPending() const { return bool(m_authWaiter); }

private:
    struct GateAwaiter {
        // Each gate has one slot: a second held call made before the release overwrites the first
        // handle, so only one call of each kind may wait at a time.
        std::optional<std::coroutine_handle<>>& slot;
        // Always suspends; only the matching release resumes the call.
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) noexcept { slot = h; }
        void await_resume() const noexcept {}
    };
    std::optional<std::coroutine_handle<>> m_prepWaiter;
    std::optional<std::coroutine_handle<>> m_authWaiter;
};

} // namespace vellomar::test
