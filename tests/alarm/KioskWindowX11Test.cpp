// test-main: x11
#include "alarm/ArmingStateMachine.h"
#include "alarm/FacePositions.h"
#include "notch/NotchWindowController.h"
#include "platform/linux/auth/AuthenticationPrompt.h"
#include "platform/linux/desktop/QtScreenSource.h"
#include "support/FakeEffectHandler.h"
#include "support/FakeReduceMotionSetting.h"
#include "support/LockScreenParts.h"
#include "support/TestXClient.h"
#include "support/TestXScreen.h"

#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>

using namespace vellomar;

using test::stackingIndex;

namespace {

// Turns the test server's one screen into two displays side by side, as two monitors on one
// root window, and waits until the application sees both.
bool splitIntoTwoDisplays(Display* display)
{
    // The two monitors are carved out of the default screen's full size, so between them they
    // cover exactly its width.
    const Window root = DefaultRootWindow(display);
    const int width = DisplayWidth(display, DefaultScreen(display));
    const int height = DisplayHeight(display, DefaultScreen(display));
    XRRScreenResources* resources = XRRGetScreenResources(display, root);
    // The left monitor takes over the first output. A screen with no output at all makes the split
    // fail with false.
    if (!resources || resources->noutput < 1)
        return false;
    // The output id is copied out before the resources that own the array are freed.
    const RROutput output = resources->outputs[0];
    XRRFreeScreenResources(resources);

    // The monitor is allocated with room for one output, so that `outputs[0]` may be written.
    XRRMonitorInfo* left = XRRAllocateMonitor(display, 1);
    left->name = XInternAtom(display, "LEFT", False);
    left->x = 0;
    left->y = 0;
    // For a 1025-pixel-wide screen the left gets 512 and the right gets 1025 - 512 = 513, so an
    // odd width loses no column.
    left->width = width / 2;
    left->height = height;
    // XRandR takes the physical size in millimetres. Both monitors get the same fixed size.
    left->mwidth = 300;
    left->mheight = 300;
    left->outputs[0] = output; // replaces the monitor the output stood for
    XRRSetMonitor(display, root, left);
    XRRMonitorInfo* right = XRRAllocateMonitor(display, 0);
    *right = *left;
    right->name = XInternAtom(display, "RIGHT", False);
    right->x = width / 2;
    right->width = width - width / 2;
    right->noutput = 0;
    right->outputs = nullptr;
    XRRSetMonitor(display, root, right);
    // The requests are flushed to the server before the function waits for Qt to notice the
    // change.
    XSync(display, False);
    XFree(left);
    XFree(right);
    // The function waits up to 10 s for Qt to report two screens, and returns false if it never
    // does.
    return QTest::qWaitFor([] { return QGuiApplication::screens().size() == 2; }, 10000);
}

// Pixels of `area` in the eyes' alarm colour.
int alarmColouredPixels(const QImage& image, const QRect& area)
{
    const QColor alarm(0xDA, 0x52, 0x5D);
    int count = 0;
    // Both bounds are inclusive, since QRect's bottom() and right() are the last row and column
    // inside the rectangle.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // A pixel counts when the channel differences sum to under 30. For example (0xD0,
            // 0x50, 0x60) differs by 10 + 2 + 3 = 15 and counts.
            if (std::abs(pixel.red() - alarm.red()) + std::abs(pixel.green() - alarm.green()) +
                    std::abs(pixel.blue() - alarm.blue()) <
                30)
                ++count;
        }
    }
    return count;
}

TEST(KioskWindowX11Test, theLockWindowsAreMappedAboveOrdinaryWindows)
{
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    test::LockScreenParts parts;
    KioskWindow& kiosk = parts.kiosk;

    // An ordinary window is mapped and exposed first, so the lock window has something it must be
    // stacked over.
    QWidget ordinary;
    ordinary.setGeometry(100, 100, 400, 300);
    ordinary.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&ordinary));

    kiosk.show();
    // One lock window is expected per screen Qt reports.
    ASSERT_EQ(kiosk.windows().size(), size_t(QGuiApplication::screens().size()));
    QWidget* lock = kiosk.windows().front().get();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(lock));
    // The sync lets the server's stacking order include the lock window's map before it is
    // queried.
    XSync(display, False);
    // The first lock window must cover the primary screen exactly.
    EXPECT_EQ(lock->geometry(), QGuiApplication::primaryScreen()->geometry());
    EXPECT_GT(stackingIndex(display, lock->winId()), stackingIndex(display, ordinary.winId()));

    kiosk.hide();
    XSync(display, False);
    // Hiding the kiosk discards its lock windows, not only unmaps them.
    EXPECT_TRUE(kiosk.windows().empty());
    XCloseDisplay(display);
}

TEST(KioskWindowX11Test, onEveryDisplayTheEyesStayAboveTheLockAndThePromptAboveTheEyes)
{
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    // The split gives two displays, so the stacking rules are checked on each one and across them.
    ASSERT_TRUE(splitIntoTwoDisplays(display));

    // The eyes are on screen from launch and the prompt is up when the incident starts.
    test::LockScreenParts parts;
    // The clock advances 5 after arming and 4 after the trigger, which with these settings reaches
    // the incident state, as the assertion checks.
    ArmingStateMachine machine({5, 4}, parts.clock);
    auto handler = std::make_shared<test::FakeEffectHandler>();
    machine.setHandler(handler);
    machine.send(ArmingEvent::arm());
    parts.clock.advance(5);
    machine.send(ArmingEvent::trigger(TriggerKind::input));
    parts.clock.advance(4);
    ASSERT_EQ(machine.state(), ArmingState::incident(TriggerKind::input));
    FacePositions faces;
    test::FakeReduceMotionSetting reduceMotion;
    platform::QtScreenSource screens;
    // The eyes and the prompt are on screen before the kiosk shows, so the test checks that lock
    // windows mapped later still stay below them.
    NotchWindowController notch(machine, faces, {parts.defaults, screens, reduceMotion, parts.clock});
    notch.start();
    ASSERT_EQ(notch.panels().size(), 2u);
    for (const auto& panel : notch.panels())
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.panel.get()));
    platform::AuthenticationPrompt prompt(platform::AuthenticationPrompt::Road::password,
                                          QStringLiteral("disarm Vellomar"), QStringLiteral("Stay armed"));
    prompt.present();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&prompt));

    parts.kiosk.show();
    ASSERT_EQ(parts.kiosk.windows().size(), 2u);
    for (const auto& lock : parts.kiosk.windows())
        ASSERT_TRUE(QTest::qWaitForWindowExposed(lock.get()));
    XSync(display, False);

    // Starting at -1 keeps the value below any real index. Each eyes panel must be above the
    // highest lock window on any display, not only on its own.
    int highestLock = -1;
    for (const auto& lock : parts.kiosk.windows())
        highestLock = std::max(highestLock, stackingIndex(display, lock->winId()));
    int highestEyes = -1;
    for (const auto& panel : notch.panels()) {
        const int eyes = stackingIndex(display, panel.panel->winId());
        EXPECT_GT(eyes, highestLock) << "eyes on " << panel.panel->screen()->name().toStdString();
        highestEyes = std::max(highestEyes, eyes);
    }
    // The prompt must be above every eyes panel, not only above the lock windows.
    EXPECT_GT(stackingIndex(display, prompt.winId()), highestEyes);

    // What the displays show: the red eyes of the incident at the top of each lock screen.
    test::TestXScreen screen(qEnvironmentVariable("DISPLAY"));
    QImage shown;
    // Each poll grabs the screen again and keeps the last grab in `shown`, so it is saved even if
    // the wait times out.
    const auto everyPanelShowsRedEyes = [&] {
        shown = screen.grab();
        return std::all_of(notch.panels().begin(), notch.panels().end(), [&](const auto& panel) {
            // Each panel's geometry is used as the area in the grabbed image, and more than 20
            // alarm-coloured pixels must show there.
            return alarmColouredPixels(shown, panel.panel->geometry()) > 20;
        });
    };
    EXPECT_TRUE(QTest::qWaitFor(everyPanelShowsRedEyes, 5000));
    // The grab is saved under artifacts/alarm in the current directory, which is created if it is
    // absent.
    const QString artifacts = QDir::current().filePath(QStringLiteral("artifacts/alarm"));
    QDir().mkpath(artifacts);
    shown.save(artifacts + QStringLiteral("/lock-screen-with-eyes-and-prompt.png"));

    parts.kiosk.hide();
    XCloseDisplay(display);
}

} // namespace
