// test-main: x11
#include "support/LockScreenParts.h"
#include "support/TestXClient.h"

#include <QGuiApplication>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

#include <X11/Xlib.h>

using namespace vellomar;

using test::stackingIndex;

namespace {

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
