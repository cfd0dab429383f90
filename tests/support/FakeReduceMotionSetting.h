#pragma once

#include "platform/ReduceMotionSetting.h"
#include "support/ObserverList.h"

namespace vellomar::test {

// The reduce-motion setting as the test sets it; off by default.
class FakeReduceMotionSetting final : public platform::ReduceMotionSetting {
public:
    bool on = false;

    bool isOn() const override { return on; }
    std::unique_ptr<platform::NotificationObserver> observeChanges(std::function<void()> changed) override
    {
        return observers.add(std::move(changed));
    }
    void set(bool value)
    {
        on = value;
        observers.post();
    }

    ObserverList observers;
};

} // namespace vellomar::test
