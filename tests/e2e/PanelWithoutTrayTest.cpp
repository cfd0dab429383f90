#include "support/AppHarness.h"
#include "support/TrayHost.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace vellomar::test;

namespace {

bool isPanelSize(const QRect& window)
{
    return window.width() >= 320;
}

// The panel as a window of its own: mapped, titled "Vellomar", panel-wide (the tray icon's
// window bears the same title).
std::optional<QRect> panelWindow(TestXScreen& screen)
{
    for (const QRect& window : screen.windowsNamed(QStringLiteral("Vellomar")))
        if (isPanelSize(window))
            return window;
    return std::nullopt;
}

// What a window manager does when the window's close button is clicked: WM_DELETE_WINDOW to
// every mapped, panel-wide top-level window titled "Vellomar". Answers how many got it.
int closeThePanelWindow(const QString& displayName)
{
    Display* display = XOpenDisplay(displayName.toLocal8Bit().constData());
    if (!display)
        return 0;
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
    int closed = 0;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        char* name = nullptr;
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable ||
            !isPanelSize(QRect(attributes.x, attributes.y, attributes.width, attributes.height)) ||
            !XFetchName(display, children[i], &name))
            continue;
        const bool isPanel = QByteArray(name) == "Vellomar";
        XFree(name);
        if (!isPanel)
            continue;
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = children[i];
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(deleteWindow);
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, children[i], False, NoEventMask, &event);
        ++closed;
    }
    if (children)
        XFree(children);
    XCloseDisplay(display);
    return closed;
}

// On a desktop without a tray (stock GNOME) the panel is a window titled "Vellomar": shown at
// start, hidden when closed, back when Vellomar is started again, and it gives way to the icon
// when a tray appears.
TEST(PanelWithoutTrayTest, thePanelIsAWindowUntilATrayAppears)
{
    AppHarness app;
    TestXScreen screen(app.xServer().display());
    ASSERT_TRUE(app.start());
    const auto shown = waitFor<QRect>([&] { return panelWindow(screen); }, 15000);
    ASSERT_TRUE(shown) << "the panel's window is mapped at start\n" << app.lines().join('\n').toStdString();

    ASSERT_EQ(closeThePanelWindow(app.xServer().display()), 1);
    EXPECT_TRUE(waitFor<bool>(
        [&]() -> std::optional<bool> {
            return panelWindow(screen) ? std::nullopt : std::optional<bool>(true);
        },
        10000))
        << "closing hides it";
    EXPECT_TRUE(app.isRunning());

    const AppHarness::OtherStart again = app.startAgain(10000);
    EXPECT_EQ(again.exitCode, 0) << again.lines.join('\n').toStdString();
    EXPECT_TRUE(waitFor<QRect>([&] { return panelWindow(screen); }, 10000))
        << "starting it again brings it back";

    TrayHost tray(app);
    ASSERT_TRUE(tray.isReady()) << "trayer is needed (scripts/deps test installs it)";
    EXPECT_TRUE(tray.dockedIcon(15000)) << "the icon docks in the new tray";
    EXPECT_TRUE(waitFor<bool>(
        [&]() -> std::optional<bool> {
            return panelWindow(screen) ? std::nullopt : std::optional<bool>(true);
        },
        10000))
        << "the icon takes over from the window";
    EXPECT_EQ(app.stop(), 0);
    EXPECT_TRUE(app.errorLines().isEmpty()) << app.lines().join('\n').toStdString();
}

} // namespace
