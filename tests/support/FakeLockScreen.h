/*
 * Records each show and hide in call order and keeps whether the screen is shown now; a repeated
 * call is still recorded.
 */
#pragma once

#include "alarm/LockScreen.h"

#include <QStringList>

namespace vellomar::test {

// Records show and hide calls.
class FakeLockScreen final : public LockScreen {
public:
    QStringList calls;
    bool isShown = false;

    void show() override
    {
        calls << QStringLiteral("show");
        isShown = true;
    }
    void hide() override
    {
        calls << QStringLiteral("hide");
        isShown = false;
    }
};

} // namespace vellomar::test
