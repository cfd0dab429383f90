// test-main: gui
#include "notch/NotchWindowController.h"
#include "alarm/ArmingStateMachine.h"
#include "alarm/FacePositions.h"
#include "platform/linux/desktop/QtScreenSource.h"
#include "support/FakeReduceMotionSetting.h"
#include "support/FakeScreenSource.h"
#include "support/LockScreenParts.h"
#include "support/ManualClock.h"
#include "support/OffscreenScreens.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vellomar;

namespace {

const QByteArray twoScreens = R"({"screens": [
    {"name": "left", "x": 0, "y": 0, "width": 1440, "height": 900, "logicalDpi": 96},
    {"name": "right", "x": 1440, "y": 100, "width": 1920, "height": 1080, "logicalDpi": 96}]})";
const QByteArray oneScreen = R"({"screens": [
    {"name": "left", "x": 0, "y": 0, "width": 1440, "height": 900, "logicalDpi": 96}]})";

// A comma expression lets the offscreen screen setup run as a namespace-scope initialiser, before
// any test in this file runs; the bool only carries the call.
const bool startsWithTwoScreens = (test::useOffscreenScreens(twoScreens), true);

class NotchWindowControllerTest : public ::testing::Test {
protected:
    // Builds a controller over the fixture's machine, faces, defaults, reduce-motion setting and
    // clock, with whichever screen source the test picks; each test calls start() itself.
    std::unique_ptr<NotchWindowController> controllerOn(platform::ScreenSource& screens)
    {
        return std::make_unique<NotchWindowController>(
            machine, faces, NotchWindowController::Services{defaults, screens, reduceMotion, clock});
    }

    // The window rectangle each screen's eyes belong in: centred at the top, 24 points high
    // (no top bar on these screens).
    static QRect expectedWindow(const QRect& screen)
    {
        // Width 147 is the 137-point eyes plus 5 on each side. For the left screen, 0 + 1440 / 2 -
        // 68.5 - 5 = 646.5, which qRound makes 647. For the right one, 1440 + 960 - 73.5 = 2326.5,
        // giving 2327 at y = 100.
        return QRect(qRound(screen.x() + screen.width() / 2.0 - 137 / 2.0 - 5), screen.y(), 147, 24);
    }

    // Drains the event loop a few times, since handling one event may post another, so the
    // controller has seen the screen change before the test checks.
    static void settle()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    // Declared before defaults: members are built in declaration order, and defaults reads a path
    // inside this folder.
    QTemporaryDir folder;
    platform::UserDefaults defaults{folder.filePath(QStringLiteral("defaults.json"))};
    test::ManualClock clock;
    // Built after clock, which it takes by reference.
    ArmingStateMachine machine{{5, 4}, clock};
    FacePositions faces;
    test::FakeReduceMotionSetting reduceMotion;
};

} // namespace

TEST_F(NotchWindowControllerTest, followsTheScreensAsTheyComeAndGo)
{
    // Depends on startsWithTwoScreens having set up the two offscreen screens.
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    platform::QtScreenSource screens;
    auto controller = controllerOn(screens);
    controller->start();
    ASSERT_EQ(controller->panels().size(), 2u);
    for (int i = 0; i < 2; ++i) {
        QWidget& panel = *controller->panels()[i].panel;
        EXPECT_EQ(panel.geometry(), expectedWindow(QGuiApplication::screens()[i]->geometry())) << i;
        EXPECT_TRUE(panel.isVisible());
        EXPECT_TRUE(panel.windowFlags().testFlags(Qt::WindowTransparentForInput |
                                                  Qt::WindowDoesNotAcceptFocus |
                                                  Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint));
        EXPECT_TRUE(panel.testAttribute(Qt::WA_ShowWithoutActivating));
    }
    // A QPointer turns null once its widget is destroyed, which is how the test sees a panel being
    // dropped.
    QPointer<QWidget> first = controller->panels()[0].panel.get();
    QPointer<QWidget> second = controller->panels()[1].panel.get();
    MossfurEyesView* firstEyes = &controller->panels()[0].host->eyes();

    ASSERT_TRUE(test::reconfigureOffscreenScreens(oneScreen));
    settle();
    ASSERT_EQ(controller->panels().size(), 1u);
    EXPECT_TRUE(second.isNull()); // ordered out and dropped
    // The surviving window is the very same widget, not a new one built for the remaining screen.
    EXPECT_EQ(controller->panels()[0].panel.get(), first.data());
    EXPECT_EQ(&controller->panels()[0].host->eyes(), firstEyes); // the eyes keep their own state
    EXPECT_EQ(first->geometry(), expectedWindow(QGuiApplication::screens()[0]->geometry()));

    ASSERT_TRUE(test::reconfigureOffscreenScreens(twoScreens));
    settle();
    ASSERT_EQ(controller->panels().size(), 2u);
    EXPECT_EQ(controller->panels()[0].panel.get(), first.data());
    // The second panel comes back at the place expectedWindow gives for the right screen.
    EXPECT_EQ(controller->panels()[1].panel->geometry(), expectedWindow(QRect(1440, 100, 1920, 1080)));
    EXPECT_TRUE(controller->panels()[1].panel->isVisible());
}

TEST_F(NotchWindowControllerTest, placesWindowsByPositionAndDropsThemAllWithoutScreens)
{
    test::FakeScreenSource screens;
    screens.list = {test::FakeScreenSource::screen(QRectF(0, 0, 1440, 900), 32),
                    test::FakeScreenSource::screen(QRectF(1440, 0, 1920, 1080), 0)};
    auto controller = controllerOn(screens);
    controller->start();
    // A second start() must not subscribe again: the fake still holds a single observer.
    controller->start();
    EXPECT_EQ(screens.observers.count(), 1);
    ASSERT_EQ(controller->panels().size(), 2u);
    // Bottom-left points flipped against the first screen's top: y = 900 - (868 + 32) = 0.
    EXPECT_EQ(controller->panels()[0].panel->geometry(), QRect(622, 0, 196, 32));
    EXPECT_EQ(controller->panels()[0].host->eyes().notchLayout(),
              NotchLayout::make(std::nullopt, QRectF(0, 0, 1440, 900), 32));
    // The second screen is 1080 high in bottom-left points, so flipped against the first screen's
    // 900-point top its top is 900 - (0 + 1080) = -180; x is 2327, as in expectedWindow.
    EXPECT_EQ(controller->panels()[1].panel->geometry(), QRect(2327, -180, 147, 24));

    // Swapped screens: each window simply takes the layout of the screen at its position.
    std::swap(screens.list[0], screens.list[1]);
    // The check follows without running the event loop, so the controller must react within post()
    // itself.
    screens.observers.post();
    EXPECT_EQ(controller->panels()[0].host->eyes().notchLayout(),
              NotchLayout::make(std::nullopt, QRectF(1440, 0, 1920, 1080), 24));

    // An empty screen list drops every panel.
    screens.list.clear();
    screens.observers.post();
    EXPECT_TRUE(controller->panels().empty());
}

TEST_F(NotchWindowControllerTest, everyWindowFollowsTheStateTheFacesAndTheStyleWithoutARebuild)
{
    test::FakeScreenSource screens;
    screens.list = {test::FakeScreenSource::screen(QRectF(0, 0, 1440, 900), 0),
                    test::FakeScreenSource::screen(QRectF(1440, 0, 1440, 900), 0)};
    auto controller = controllerOn(screens);
    controller->start();
    // Kept to show below that the setting changes reached the existing window rather than a
    // rebuilt one.
    const QWidget* firstPanel = controller->panels()[0].panel.get();

    defaults.setString(QString::fromLatin1(eyeStyleKey), QStringLiteral("lantern"));
    faces.setFaces({QPointF(0.5, 0.5)});
    reduceMotion.set(true);
    for (const auto& panel : controller->panels()) {
        EXPECT_EQ(panel.host->eyes().style(), EyeStyle::lantern);
        EXPECT_TRUE(panel.host->eyes().reduceMotion());
    }
    EXPECT_EQ(controller->panels()[0].panel.get(), firstPanel);

    // Arming changes the machine's state, and each host's eyes must show that same state.
    machine.send(ArmingEvent::arm());
    for (const auto& panel : controller->panels())
        EXPECT_EQ(panel.host->eyes().state(), machine.state());
}
