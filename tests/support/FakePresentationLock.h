/*
 * Records each engage and release in call order and tracks whether the lock is engaged; repeated
 * calls are recorded every time, whatever the current state.
 */
#pragma once

#include "platform/PresentationLock.h"

#include <QStringList>

namespace vellomar::test {

// Records engage and release calls.
class FakePresentationLock final : public platform::PresentationLock {
public:
    QStringList calls;
    bool isEngaged = false;

    void engage() override
    {
        calls << QStringLiteral("engage");
        isEngaged = true;
    }
    void release() override
    {
        calls << QStringLiteral("release");
        isEngaged = false;
    }
};

} // namespace vellomar::test
