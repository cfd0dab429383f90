/*
 * Checks the test clock, the production clock and the log formatter. sleepThenRecord is the shared
 * probe: it sleeps on a clock under a TaskHandle, then appends whether it woke or was cancelled,
 * so each test reads the order of events from one log. The tests call these coroutines without
 * awaiting them. As the immediate log checks show, each runs up to its sleep at once and is
 * resumed later by the clock's advance, by cancel(), or by the clock's destruction. The logger
 * tests run Logger::format over cases for private, public and boolean placeholders and for control
 * characters inside the texts.
 */
#include "platform/Clock.h"
#include "platform/Logger.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <gtest/gtest.h>

#include <string_view>
#include <unistd.h>

using namespace vellomar;
using platform::Logger;
using platform::TaskHandle;

namespace {

// Takes the handle by value, yet the copy still sees cancel() on the caller's handle, as the tests
// rely on.
QCoro::Task<> sleepThenRecord(platform::Clock* clock, double seconds, TaskHandle task,
                              std::vector<QString>* log, QString name)
{
    co_await clock->sleep(seconds, task);
    log->push_back(name + (task.isCancelled() ? QStringLiteral(" cancelled") : QStringLiteral(" woke")));
}

TEST(ManualClockTest, resumesDueSleepersInOrderAndCancelledOnesAtOnce)
{
    test::ManualClock clock;
    std::vector<QString> log;
    TaskHandle a, b, c;
    sleepThenRecord(&clock, 3, a, &log, "a");
    sleepThenRecord(&clock, 1, b, &log, "b");
    sleepThenRecord(&clock, 2, c, &log, "c");
    const QDateTime start = clock.now();
    // Only b's 1-second deadline has passed at 1.5 s; a (3 s) and c (2 s) still wait.
    clock.advance(1.5);
    EXPECT_EQ(log, std::vector<QString>({"b woke"}));
    // cancel() resumes c at once, without any further advance.
    c.cancel();
    EXPECT_EQ(log, std::vector<QString>({"b woke", "c cancelled"}));
    clock.advance(10);
    EXPECT_EQ(log, std::vector<QString>({"b woke", "c cancelled", "a woke"}));
    // The clock moves by the whole amount asked, 1.5 + 10 = 11.5 s, even though the last sleeper
    // was due at 3 s.
    EXPECT_EQ(start.msecsTo(clock.now()), 11500);
    // Neither the woken sleeps nor the cancelled one leave a timer behind.
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(ManualClockTest, aSleepOnAnAlreadyCancelledHandleDoesNotWait)
{
    test::ManualClock clock;
    std::vector<QString> log;
    TaskHandle task;
    task.cancel();
    // The log is filled during this call itself; no advance happens in this test.
    sleepThenRecord(&clock, 5, task, &log, "x");
    EXPECT_EQ(log, std::vector<QString>({"x cancelled"}));
}

// Counts the live instances: one held in a coroutine's frame tells whether the frame was freed.
struct LiveCount {
    // Counts up on construction and down on destruction, so alive tells how many such objects
    // still exist.
    explicit LiveCount(int* alive) : alive(alive) { ++*alive; }
    ~LiveCount() { --*alive; }
    int* alive;
};

QCoro::Task<> sleepCounted(platform::Clock* clock, double seconds, TaskHandle task, int* alive,
                           std::vector<QString>* log, QString name)
{
    // Lives in this coroutine's frame until the frame is destroyed, so alive falls only when the
    // frame is freed.
    const LiveCount counted(alive);
    co_await sleepThenRecord(clock, seconds, task, log, name);
}

TEST(ClockTest, aClockDestroyedFirstEndsEverySleepAsACancellationAndFreesItsStep)
{
    int alive = 0;
    std::vector<QString> log;
    TaskHandle shared, own;
    {
        test::ManualClock clock;
        // Two sleeps on one handle: cancelling it for the first must not reach for the second's
        // timer, which went with the clock.
        sleepCounted(&clock, 5, shared, &alive, &log, "a");
        sleepCounted(&clock, 9, shared, &alive, &log, "b");
        sleepCounted(&clock, 1, own, &alive, &log, "c");
        // Wakes c; a and b, due at 5 s and 9 s, still sleep.
        clock.advance(1);
        // c's frame is already freed, while a's and b's remain.
        ASSERT_EQ(alive, 2);
    }
    // Destroying the clock ended a and then b as cancellations, and freed their frames.
    EXPECT_EQ(log, std::vector<QString>({"c woke", "a cancelled", "b cancelled"}));
    EXPECT_EQ(alive, 0);
    // The shared handle ends up cancelled; own, whose sleep had already woken, does not.
    EXPECT_TRUE(shared.isCancelled());
    EXPECT_FALSE(own.isCancelled());
}

// The clock ids of the timerfds this process holds, from /proc (CLOCK_BOOTTIME is 7).
QStringList timerClockIds()
{
    QStringList ids;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::NoDotAndDotDot | QDir::System)) {
        // readlink adds no terminating zero. The buffer starts zeroed and readlink may fill at
        // most 63 bytes, so the string always ends.
        char target[64] = {};
        if (::readlink(QFile::encodeName(fds.filePath(fd)).constData(), target, sizeof target - 1) < 0 ||
            std::string_view(target) != "anon_inode:[timerfd]")
            continue;
        QFile info(QStringLiteral("/proc/self/fdinfo/") + fd);
        if (!info.open(QIODevice::ReadOnly))
            continue;
        // mid(8) skips the eight characters of "clockid:".
        for (const QByteArray& line : info.readAll().split('\n')) {
            if (line.startsWith("clockid:"))
                ids << QString::fromLatin1(line.mid(8).trimmed());
        }
    }
    return ids;
}

// Real time, briefly: the production clock sleeps on a boot-time timer, which goes on counting
// while the machine is suspended, and wakes sleepers in deadline order.
TEST(SystemClockTest, sleepsOnTheBootTimeClockInDeadlineOrder)
{
    // Taken first, so timerfds the process already holds are not counted; the new clock must add
    // exactly one, on clock id 7.
    const QStringList before = timerClockIds();
    platform::SystemClock clock;
    EXPECT_EQ(timerClockIds().size(), before.size() + 1);
    EXPECT_EQ(timerClockIds().count(QStringLiteral("7")), before.count(QStringLiteral("7")) + 1);

    std::vector<QString> log;
    TaskHandle slow, fast, cancelled;
    QElapsedTimer elapsed;
    elapsed.start();
    const double startedAt = clock.monotonicSeconds();
    sleepThenRecord(&clock, 0.12, slow, &log, "slow");
    sleepThenRecord(&clock, 0.04, fast, &log, "fast");
    sleepThenRecord(&clock, 0.08, cancelled, &log, "c");
    cancelled.cancel();
    // The 0.2 s sleep is the longest, so once waitFor has run the event loop until it ends, the
    // others are done too; {} is a handle nobody cancels.
    QCoro::waitFor(sleepThenRecord(&clock, 0.2, {}, &log, "last"));

    // c is cancelled before any deadline; the rest wake by deadline, not in the order they
    // started.
    EXPECT_EQ(log, std::vector<QString>({"c cancelled", "fast woke", "slow woke", "last woke"}));
    EXPECT_GE(clock.monotonicSeconds() - startedAt, 0.2);
    // Checked both on the clock's own reading and on an independent timer.
    EXPECT_GE(elapsed.elapsed(), 200);
}

// Each case gives a format, its arguments and whether private texts are shown. With reveal false,
// a %s prints as <private> unless marked %{public}, while numbers print either way. %.*f takes its
// precision from the argument list: {1, 2.25} gives "2.2" and {2, 7.506} gives "7.51". %{bool}d
// prints 1 as true and 0 as false, and %% prints one percent sign.
TEST(LoggerFormatTest, rendersPrintfStyleWithPrivateTexts)
{
    struct Case {
        const char* format;
        std::initializer_list<platform::LogValue> args;
        bool reveal;
        QString expected;
    };
    const Case cases[] = {
        {"%s --%s--> %s",
         {"armed", "trigger(input)", "grace(input)"},
         true,
         "armed --trigger(input)--> grace(input)"},
        {"%s --%s--> %s", {"armed", "x", "y"}, false, "<private> --<private>--> <private>"},
        {"false alarm: %s, disarmed %.*fs into grace",
         {"input", 1, 2.25},
         false,
         "false alarm: <private>, disarmed 2.2s into grace"},
        {"push service answered %ld for %{public}s",
         {404, "Firefox"},
         false,
         "push service answered 404 for Firefox"},
        {"no location within %fs", {10.0}, false, "no location within 10.000000s"},
        {"100%% done, %d left", {3}, false, "100% done, 3 left"},
        {"café %s", {"é"}, true, "café é"},
        {"still captured %.*fs after trigger, face: %{bool}d, alert: %{bool}d",
         {2, 7.506, 1, 0},
         false,
         "still captured 7.51s after trigger, face: true, alert: false"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Logger::format(c.format, c.args, false, c.reveal), c.expected) << c.format;
    // With the third argument true, the plain %s is shown although reveal is false.
    EXPECT_EQ(Logger::format("browser alert failed: %s", {"badKey"}, true, false),
              "browser alert failed: badKey");
}

// A server's reason phrase that would clear the terminal's line and print a line of its own.
TEST(LoggerFormatTest, controlCharactersInTextsPrintEscapedSoEveryMessageIsOneLine)
{
    const QString forged =
        QStringLiteral("Busy\x1b[2K\rvellomar [default] remote-disarm: disarm requested\n");
    // Each text paired with how it must print; backslashes here are literal characters in the
    // output.
    const struct {
        QString text;
        QString printed;
    } cases[] = {
        {forged, "Busy\\x1b[2K\\rvellomar [default] remote-disarm: disarm requested\\n"},
        {QStringLiteral("a\tb\u007fc\0d"), "a\\tb\\x7fc\\x00d"},
        {QStringLiteral("\u009b2J"), "\\x9b2J"}, // the one-character escape sequence introducer
        {QStringLiteral("caf\u00e9 \u2615 \\x1b"), QStringLiteral("caf\u00e9 \u2615 \\x1b")},
    };
    // Printable non-ASCII characters such as é stay as they are, and a backslash followed by x1b
    // written as plain text is left untouched. Only control characters turn into \xNN, \t, \r or
    // \n.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(Logger::format("browser list unavailable: %{public}s", {c.text}, false, false),
                  "browser list unavailable: " + c.printed);
        // The text is escaped in a revealed %s too, not only under %{public}.
        EXPECT_EQ(Logger::format("save %s failed: %s", {"R", c.text}, false, true),
                  "save R failed: " + c.printed);
    }

    // The real logger is checked as well: the stored record's message must hold no ESC, CR or LF
    // character.
    test::LogCapture logs;
    Logger(QStringLiteral("web-push")).notice("browser list unavailable: %{public}s", forged);
    const std::vector<platform::LogRecord> records = logs.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_FALSE(records[0].message.contains(QChar('\x1b')) || records[0].message.contains(QChar('\r')) ||
                 records[0].message.contains(QChar('\n')))
        << records[0].message.toStdString();
}

} // namespace
