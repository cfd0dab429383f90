#include "support/AppHarness.h"
#include "support/FileHazards.h"
#include "support/TestXClient.h"

#include <QDir>
#include <QThread>
#include <gtest/gtest.h>

using vellomar::test::AppHarness;
using vellomar::test::logText;
using vellomar::test::TestXClient;

namespace {

// Armed with the shortcut, woken by a key press: the grace period runs and the prompt is up.
void armAndTrigger(AppHarness& app)
{
    app.setEmergencyCode(QStringLiteral("2468"));
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.armWithShortcut()) << app.lines().join('\n').toStdString();
    ASSERT_TRUE(app.pressKeys({QStringLiteral("x")}));
    ASSERT_TRUE(app.waitForLine(logText(QStringLiteral("armed --trigger(input)--> grace(input)")), 5000))
        << app.lines().join('\n').toStdString();
}

TEST(EmergencyCodeDisarmTest, theChordAndTheRightCodeDisarm)
{
    AppHarness app;
    armAndTrigger(app);
    ASSERT_TRUE(app.pressKeys({"ctrl+alt+super+d", "2", "4", "KP_6", "8", "Return"}));
    EXPECT_TRUE(app.waitForLine(logText(QStringLiteral("app: disarmed with the emergency code")), 5000))
        << app.lines().join('\n').toStdString();
    EXPECT_TRUE(app.waitForLine(logText(QStringLiteral("--disarmAuthed--> disarmed")), 2000));
    // Nothing of the code itself reaches the log.
    EXPECT_TRUE(app.lines().filter("2468").isEmpty());
    EXPECT_EQ(app.stop(), 0);
}

TEST(EmergencyCodeDisarmTest, fiveWrongCodesLeaveTheStateAndNoAttempts)
{
    AppHarness app;
    armAndTrigger(app);
    for (int attempt = 0; attempt < 5; ++attempt)
        ASSERT_TRUE(app.pressKeys({"ctrl+alt+super+d", "1", "1", "1", "1", "Return"}));
    EXPECT_TRUE(app.waitForLine(logText(QStringLiteral("emergency code rejected, 0 attempts left")), 5000))
        << app.lines().join('\n').toStdString();
    // The right code no longer counts.
    ASSERT_TRUE(app.pressKeys({"ctrl+alt+super+d", "2", "4", "6", "8", "Return"}));
    EXPECT_FALSE(app.waitForLine(logText(QStringLiteral("disarmed with the emergency code")), 1500));
    EXPECT_TRUE(app.lines().filter("--disarmAuthed--> disarmed").isEmpty());
    EXPECT_EQ(app.stop(), 0);
}

// Whether another client can take the keyboard and the pointer within a few seconds, that is
// whether the app has let go of them.
bool inputIsFree(const AppHarness& app)
{
    TestXClient other(app.xServer().display());
    for (int attempt = 0; attempt < 50; ++attempt) {
        const bool free = other.grabKeyboard() && other.grabPointer();
        other.ungrab();
        if (free)
            return true;
        QThread::msleep(100);
    }
    return false;
}

// Disarming lets go of the input whatever stands in place of the false-alarm file; the write
// comes after, and the app still quits when asked.
TEST(EmergencyCodeDisarmTest, aFifoInPlaceOfTheFalseAlarmFileHoldsNeitherTheInputNorTheQuit)
{
    AppHarness app;
    const QString falseAlarms = app.dataHome() + "/Vellomar/false-alarms.json";
    ASSERT_TRUE(QDir().mkpath(app.dataHome() + "/Vellomar"));
    ASSERT_TRUE(vellomar::test::makeFifo(falseAlarms));
    armAndTrigger(app);
    ASSERT_TRUE(app.pressKeys({"ctrl+alt+super+d", "2", "4", "6", "8", "Return"}));
    ASSERT_TRUE(app.waitForLine(logText(QStringLiteral("--disarmAuthed--> disarmed")), 5000))
        << app.lines().join('\n').toStdString();

    EXPECT_TRUE(inputIsFree(app));
    EXPECT_TRUE(app.waitForLine(logText(QStringLiteral("unreadable false-alarm file moved to")), 5000))
        << app.lines().join('\n').toStdString();
    // The new file is written after the old one has been moved aside and logged.
    for (int attempt = 0; attempt < 50 && vellomar::test::entryType(falseAlarms) != "file"; ++attempt)
        QThread::msleep(100);
    EXPECT_EQ(vellomar::test::entryType(falseAlarms), "file");
    EXPECT_EQ(app.stop(), 0);
}

} // namespace
