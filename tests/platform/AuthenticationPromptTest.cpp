// test-main: x11
#include "platform/linux/auth/AuthenticationPrompt.h"

#include <QProcess>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <string>

using vellomar::platform::AuthenticationPrompt;

namespace {


// Runs xdotool and waits for it to finish. QProcess::execute returns the exit code, or a negative
// value if the program could not start or crashed, so callers expect 0.
int xdotool(const QStringList& arguments)
{
    return QProcess::execute(QStringLiteral("xdotool"), arguments);
}

class AuthenticationPromptTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp skips the test body, so nothing runs unless Qt uses the xcb
    // platform these X11 checks need.
    void SetUp() override { ASSERT_EQ(QGuiApplication::platformName(), "xcb"); }

    static bool hasFocus(AuthenticationPrompt& prompt)
    {
        // Polls for up to five seconds until the prompt itself holds keyboard focus, since focus
        // may arrive after the window is exposed.
        return QTest::qWaitFor([&] { return QApplication::focusWidget() == &prompt; }, 5000);
    }
};

TEST_F(AuthenticationPromptTest, typingWithKeyboardFocusFillsTheFieldAndReturnSubmits)
{
    AuthenticationPrompt prompt(AuthenticationPrompt::Road::password, QStringLiteral("disarm Vellomar"),
                                QStringLiteral("Stay armed"));
    bool submitted = false;
    QObject::connect(&prompt, &AuthenticationPrompt::submitted, [&] { submitted = true; });
    prompt.present();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&prompt));
    ASSERT_TRUE(hasFocus(prompt));

    // Types the six letters with 10 ms between keys; each key goes to whichever window has focus.
    ASSERT_EQ(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("10"),
                       QStringLiteral("secret")}),
              0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return prompt.password() == "secret"; }, 5000))
        << prompt.password().data();
    // BackSpace removes the last letter before Return submits, so the password must read "secre".
    // This shows that keys sent after the typing also reach the field.
    ASSERT_EQ(xdotool({QStringLiteral("key"), QStringLiteral("BackSpace"), QStringLiteral("Return")}), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return submitted; }, 5000));
    EXPECT_EQ(prompt.password(), "secre");
}

TEST_F(AuthenticationPromptTest, escapeStaysArmed)
{
    AuthenticationPrompt prompt(AuthenticationPrompt::Road::password, QStringLiteral("disarm Vellomar"),
                                QStringLiteral("Stay armed"));
    bool cancelled = false;
    QObject::connect(&prompt, &AuthenticationPrompt::cancelled, [&] { cancelled = true; });
    prompt.present();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&prompt));
    ASSERT_TRUE(hasFocus(prompt));
    // Escape alone must cancel the prompt.
    ASSERT_EQ(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return cancelled; }, 5000));
}

TEST_F(AuthenticationPromptTest, staysAboveAFullScreenWindowShownAfterIt)
{
    AuthenticationPrompt prompt(AuthenticationPrompt::Road::fingerprint, QStringLiteral("disarm Vellomar"),
                                QStringLiteral("Stay armed"));
    prompt.present();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&prompt));

    // Like the lock screen: full screen, above everything, shown while the prompt is up.
    QWidget cover(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                               Qt::X11BypassWindowManagerHint);
    cover.setGeometry(QGuiApplication::primaryScreen()->geometry());
    cover.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&cover));

    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    // Gives a window's position among the root window's children, or -1 when it is not a direct
    // child of the root.
    auto stackingIndex = [display](WId window) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
        int index = -1;
        for (unsigned i = 0; i < count; ++i) {
            if (children[i] == window)
                index = int(i); // bottom to top
        }
        XFree(children);
        return index;
    };
    const bool promptOnTop = QTest::qWaitFor(
        [&] {
            // XSync flushes requests and waits for the server, so each poll reads the current
            // stacking order.
            XSync(display, False);
            return stackingIndex(prompt.winId()) > stackingIndex(cover.winId());
        },
        5000);
    // A found cover rules out the comparison passing only because the cover's index was -1.
    EXPECT_GE(stackingIndex(cover.winId()), 0);
    // The result was already taken, so the connection can be closed before it is reported.
    XCloseDisplay(display);
    EXPECT_TRUE(promptOnTop);
}

} // namespace
