// test-main: gui
#include "support/LockScreenParts.h"
#include "support/LogCapture.h"

#include <QGuiApplication>
#include <gtest/gtest.h>

using namespace vellomar;

namespace {

// Qt's offscreen platform with no screen at all, set before main() creates the application.
const bool noScreens = (test::useOffscreenScreens(R"({"screens": []})"), true);

TEST(KioskWindowNoScreenTest, hideUndoesThePresentationEvenWhenShowFoundNoScreen)
{
    if (!QGuiApplication::screens().isEmpty())
        GTEST_SKIP() << "the platform always reports a screen";
    test::LockScreenParts parts;
    KioskWindow& kiosk = parts.kiosk;
    test::FakePresentationLock& presentation = parts.presentation;
    test::LogCapture logs;

    kiosk.show();
    EXPECT_TRUE(kiosk.windows().empty());
    EXPECT_TRUE(presentation.isEngaged);
    EXPECT_EQ(logs.messages("kiosk"), QStringList{"kiosk shown on 0 display(s)"});

    kiosk.hide();
    EXPECT_FALSE(presentation.isEngaged); // shutdown is not left blocked
    EXPECT_EQ(logs.messages("kiosk"), QStringList{"kiosk shown on 0 display(s)"});
}

} // namespace
