// test-main: x11
#include "alarm/EventTap.h"
#include "platform/linux/auth/AuthenticationPrompt.h"
#include "platform/linux/x11/X11EventTapBackend.h"
#include "support/ManualClock.h"
#include "support/TestServers.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace vellomar;

namespace {

int xdotool(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    return process.waitForFinished(10000) ? process.exitCode() : -1;
}

// While the input lock holds the keyboard and lets plain typing pass, the typing reaches our
// own prompt (which has no keyboard focus: the grab keeps it away from every window).
TEST(PasswordTypingThroughInputLockTest, typingUnderTheGrabReachesThePromptAndReturnSubmits)
{
    platform::AuthenticationPrompt prompt(platform::AuthenticationPrompt::Road::password,
                                          QStringLiteral("disarm Vellomar"), QStringLiteral("Stay armed"));
    prompt.present();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&prompt));

    test::ManualClock clock;
    platform::X11EventTapBackend backend(clock);
    backend.setTypingReceiver(&prompt);
    EventTap lock(EventTap::Mode::block, EventTap::blockMask(), 1, backend, clock);
    QList<quint16> keyDowns;
    ASSERT_TRUE(lock.start(
        true, [] {}, [&keyDowns](quint16 keyCode, quint64) { keyDowns << keyCode; }));
    lock.setPassesTyping(true);

    ASSERT_EQ(xdotool({"type", "--delay", "20", "secret"}), 0);
    QDeadlineTimer deadline(5000);
    while (prompt.password() != "secret" && !deadline.hasExpired())
        QTest::qWait(20);
    EXPECT_EQ(prompt.password(), QByteArray("secret"));
    EXPECT_EQ(keyDowns.size(), 6); // the key-downs still reach the emergency-code handling

    QSignalSpy submitted(&prompt, &platform::AuthenticationPrompt::submitted);
    ASSERT_EQ(xdotool({"key", "Return"}), 0);
    EXPECT_TRUE(submitted.wait(5000));

    // Without passesTyping nothing reaches the prompt.
    prompt.wipePassword();
    lock.setPassesTyping(false);
    ASSERT_EQ(xdotool({"type", "--delay", "20", "abc"}), 0);
    QTest::qWait(300);
    EXPECT_TRUE(prompt.password().isEmpty());
    lock.stop();
}

} // namespace
