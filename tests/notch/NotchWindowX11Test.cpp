// test-main: x11
#include "alarm/ArmingStateMachine.h"
#include "alarm/FacePositions.h"
#include "notch/NotchWindowController.h"
#include "platform/linux/desktop/QtScreenSource.h"
#include "support/FakeReduceMotionSetting.h"
#include "support/ManualClock.h"
#include "support/TestServers.h"
#include "support/TestXClient.h"

#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <X11/Xlib.h>

using namespace vellomar;

TEST(NotchWindowX11Test, clicksOnTheEyesReachTheWindowBeneathAndTheEyesNeverTakeTheFocus)
{
    const QString display = qEnvironmentVariable("DISPLAY");
    test::TestXClient beneath(display);
    ASSERT_TRUE(beneath.isConnected());
    beneath.showFocusedWindow();

    QTemporaryDir folder;
    platform::UserDefaults defaults(folder.filePath(QStringLiteral("defaults.json")));
    test::ManualClock clock;
    ArmingStateMachine machine({5, 4}, clock);
    FacePositions faces;
    test::FakeReduceMotionSetting reduceMotion;
    platform::QtScreenSource screens;
    NotchWindowController controller(machine, faces, {defaults, screens, reduceMotion, clock});
    controller.start();
    ASSERT_EQ(controller.panels().size(), 1u);
    QWidget& panel = *controller.panels()[0].panel;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));

    // The eyes window lies on top of the one beneath.
    Display* x = XOpenDisplay(display.toLocal8Bit().constData());
    ASSERT_NE(x, nullptr);
    EXPECT_GT(test::stackingIndex(x, panel.winId()), test::stackingIndex(x, beneath.window()));
    XCloseDisplay(x);

    const auto centers = controller.panels()[0].host->eyes().eyeCenters(panel.size());
    const QPoint leftEye = panel.geometry().topLeft() + centers.left.toPoint();
    ASSERT_EQ(test::runOnDisplay(
                  display, "xdotool",
                  {"mousemove", QString::number(leftEye.x()), QString::number(leftEye.y()), "click", "1"}),
              0);
    // The press and the release, at least.
    EXPECT_TRUE(QTest::qWaitFor([&] { return beneath.receivedInputEvents() >= 2; }, 5000))
        << beneath.receivedInputEvents();

    EXPECT_TRUE(beneath.hasFocus());
    EXPECT_EQ(QGuiApplication::focusWindow(), nullptr);

    // Still true after the screens change and the windows are laid out again.
    controller.rebuild();
    QTest::qWait(50);
    EXPECT_TRUE(beneath.hasFocus());
    EXPECT_EQ(QGuiApplication::focusWindow(), nullptr);
}
