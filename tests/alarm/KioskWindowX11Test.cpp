// test-main: x11
#include "support/LockScreenParts.h"

#include <QGuiApplication>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

#include <X11/Xlib.h>

using namespace vellomar;

namespace {

// The position of `window` in the root window's stacking order (higher is nearer the top).
int stackingIndex(Display* display, WId window)
{
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
    int index = -1;
    for (unsigned i = 0; i < count; ++i) {
        if (children[i] == window)
            index = int(i);
    }
    XFree(children);
    return index;
}

TEST(KioskWindowX11Test, theLockWindowsAreMappedAboveOrdinaryWindows)
{
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    test::LockScreenParts parts;
    KioskWindow& kiosk = parts.kiosk;

    QWidget ordinary;
    ordinary.setGeometry(100, 100, 400, 300);
    ordinary.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&ordinary));

    kiosk.show();
    ASSERT_EQ(kiosk.windows().size(), size_t(QGuiApplication::screens().size()));
    QWidget* lock = kiosk.windows().front().get();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(lock));
    XSync(display, False);
    EXPECT_EQ(lock->geometry(), QGuiApplication::primaryScreen()->geometry());
    EXPECT_GT(stackingIndex(display, lock->winId()), stackingIndex(display, ordinary.winId()));

    kiosk.hide();
    XSync(display, False);
    EXPECT_TRUE(kiosk.windows().empty());
    XCloseDisplay(display);
}

} // namespace
