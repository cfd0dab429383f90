// test-main: gui
#include "platform/linux/auth/AuthenticationPrompt.h"

#include <QProcess>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

using vellomar::platform::AuthenticationPrompt;

namespace {

// Keyboard focus and stacking need a real X server of our own. The application connects to its
// display when main() creates it, so the server starts before main().
struct PrivateDisplay {
    pid_t pid = -1;

    PrivateDisplay()
    {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0)
            return;
        pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::close(pipeFds[0]);
            const std::string fd = std::to_string(pipeFds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
                     "1280x800x24", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(pipeFds[1]);
        std::string number;
        char c;
        while (::read(pipeFds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(pipeFds[0]);
        if (number.empty())
            return;
        ::setenv("DISPLAY", (":" + number).c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
    ~PrivateDisplay()
    {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
} privateDisplay;

int xdotool(const QStringList& arguments)
{
    return QProcess::execute(QStringLiteral("xdotool"), arguments);
}

class AuthenticationPromptTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(QGuiApplication::platformName(), "xcb"); }

    static bool hasFocus(AuthenticationPrompt& prompt)
    {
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

    ASSERT_EQ(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("10"),
                       QStringLiteral("secret")}),
              0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return prompt.password() == "secret"; }, 5000))
        << prompt.password().data();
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
            XSync(display, False);
            return stackingIndex(prompt.winId()) > stackingIndex(cover.winId());
        },
        5000);
    EXPECT_GE(stackingIndex(cover.winId()), 0);
    XCloseDisplay(display);
    EXPECT_TRUE(promptOnTop);
}

} // namespace
