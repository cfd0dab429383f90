// test-main: x11
#include "alarm/ArmingStateMachine.h"
#include "alarm/FacePositions.h"
#include "notch/NotchWindowController.h"
#include "platform/linux/desktop/QtScreenSource.h"
#include "support/FakeReduceMotionSetting.h"
#include "support/ManualClock.h"
#include "support/TestServers.h"
#include "support/TestXClient.h"
#include "support/TestXScreen.h"

#include <QDir>
#include <QGuiApplication>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

using namespace vellomar;

namespace {

// The window's outline as the X server keeps it (its bounding shape), in window coordinates.
QRegion boundingShape(const QString& display, unsigned long window)
{
    Display* x = XOpenDisplay(display.toLocal8Bit().constData());
    if (!x)
        return {};
    int count = 0;
    int ordering = 0;
    XRectangle* rectangles = XShapeGetRectangles(x, window, ShapeBounding, &count, &ordering);
    QRegion shape;
    for (int i = 0; i < count; ++i)
        shape += QRect(rectangles[i].x, rectangles[i].y, rectangles[i].width, rectangles[i].height);
    XFree(rectangles);
    XCloseDisplay(x);
    return shape;
}

// How much of the pixel at `pixel` the path covers, out of 16 points spread over it.
int coverage(const QPainterPath& path, QPoint pixel)
{
    int inside = 0;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j)
            inside += path.contains(QPointF(pixel.x() + 0.125 + 0.25 * i, pixel.y() + 0.125 + 0.25 * j));
    }
    return inside;
}

// The eyes on the test server's one screen.
class NotchWindowX11Test : public ::testing::Test {
protected:
    QWidget& startEyes()
    {
        controller.start();
        EXPECT_EQ(controller.panels().size(), 1u);
        QWidget& panel = *controller.panels().at(0).panel;
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&panel));
        return panel;
    }

    QTemporaryDir folder;
    platform::UserDefaults defaults{folder.filePath(QStringLiteral("defaults.json"))};
    test::ManualClock clock;
    ArmingStateMachine machine{{5, 4}, clock};
    FacePositions faces;
    test::FakeReduceMotionSetting reduceMotion;
    platform::QtScreenSource screens;
    NotchWindowController controller{machine, faces, {defaults, screens, reduceMotion, clock}};
};

} // namespace

TEST_F(NotchWindowX11Test, clicksOnTheEyesReachTheWindowBeneathAndTheEyesNeverTakeTheFocus)
{
    const QString display = qEnvironmentVariable("DISPLAY");
    test::TestXClient beneath(display);
    ASSERT_TRUE(beneath.isConnected());
    beneath.showFocusedWindow();

    QWidget& panel = startEyes();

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

TEST_F(NotchWindowX11Test, theWindowTakesTheBackdropsOutlineSoWithoutACompositorOnlyTheOutlineShows)
{
    const QString display = qEnvironmentVariable("DISPLAY");
    // A window in a colour the eyes never use, beneath the eyes.
    const QColor beneathColour(40, 160, 220);
    QWidget beneath;
    beneath.setAutoFillBackground(true);
    QPalette palette = beneath.palette();
    palette.setColor(QPalette::Window, beneathColour);
    beneath.setPalette(palette);
    beneath.setGeometry(QGuiApplication::primaryScreen()->geometry());
    beneath.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&beneath));

    QWidget& panel = startEyes();
    ASSERT_EQ(panel.size(), QSize(147, 24));

    // Every pixel wholly inside the backdrop is part of the window, every pixel wholly outside
    // is not; those the edge crosses may go either way.
    const QPainterPath backdrop = MossfurEyesView::notchBackdropPath(
        QRectF(QPointF(), panel.size()), controller.panels()[0].host->eyes().notchLayout().shoulder);
    const QRegion shape = boundingShape(display, panel.winId());
    QList<QPoint> inside;
    QList<QPoint> outside;
    for (int y = 0; y < panel.height(); ++y) {
        for (int x = 0; x < panel.width(); ++x) {
            const int covered = coverage(backdrop, QPoint(x, y));
            if (covered == 16)
                inside << QPoint(x, y);
            else if (covered == 0)
                outside << QPoint(x, y);
        }
    }
    ASSERT_FALSE(outside.isEmpty());
    for (const QPoint& pixel : inside)
        EXPECT_TRUE(shape.contains(pixel)) << pixel.x() << "," << pixel.y();
    for (const QPoint& pixel : outside)
        EXPECT_FALSE(shape.contains(pixel)) << pixel.x() << "," << pixel.y();

    // This server has no compositor: outside the outline the window beneath shows, not black.
    test::TestXScreen screen(display);
    QImage shown;
    const auto showsTheOutline = [&] {
        shown = screen.grab();
        const QPoint origin = panel.geometry().topLeft();
        return std::all_of(outside.begin(), outside.end(),
                           [&](QPoint p) { return shown.pixelColor(origin + p) == beneathColour; }) &&
               std::none_of(inside.begin(), inside.end(),
                            [&](QPoint p) { return shown.pixelColor(origin + p) == beneathColour; });
    };
    EXPECT_TRUE(QTest::qWaitFor(showsTheOutline, 5000));
    const QString artifacts = QDir::current().filePath(QStringLiteral("artifacts/notch"));
    QDir().mkpath(artifacts);
    const QRect around = panel.geometry().adjusted(-8, 0, 8, 8);
    shown.copy(around)
        .scaled(around.size() * 6)
        .save(artifacts + QStringLiteral("/eyes-without-compositor.png"));
}
