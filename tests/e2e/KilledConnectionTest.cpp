#include "support/AppHarness.h"
#include "support/TestXClient.h"

#include <QFile>
#include <QTest>
#include <gtest/gtest.h>

using vellomar::test::AppHarness;
using vellomar::test::TestXClient;
using Clients = TestXClient::Clients;

namespace {

QRegularExpression line(const QString& pattern)
{
    return QRegularExpression(pattern);
}

// Any program in the session can close another client's X connection, as xkill does. Here a
// hostile client started by the test does it to the armed app. The real arming delay (5 s) runs.
class KilledConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(hostile.isConnected());
        ASSERT_TRUE(app.start());
        ASSERT_TRUE(app.armWithShortcut()) << app.lines().join('\n').toStdString();
        ASSERT_TRUE(app.waitForLine(line("\\] arming: arming --ready--> armed$"), 1000));
    }

    AppHarness app;
    TestXClient hostile{app.xServer().display()};
    // The server's own client and the hostile one.
    const std::vector<unsigned long> spared = hostile.connectedClients();
};

// The input lock, the input trigger, the wake trigger and the arm shortcut each have a
// connection of their own. Whichever trigger reconnects first sets off the alarm.
TEST_F(KilledConnectionTest, killingTheWindowlessConnectionsSetsOffTheAlarmAndTheLockHoldsAgain)
{
    ASSERT_EQ(hostile.killClientsBut(spared, Clients::withoutWindows), 4);
    EXPECT_TRUE(app.waitForLine(line("\\] arming: armed --trigger\\((input|wake)\\)--> grace"), 5000))
        << app.lines().join('\n').toStdString();
    EXPECT_TRUE(app.waitForLine(line("input lock: its X connection was closed by another program; connected "
                                     "again$"),
                                1000));
    EXPECT_TRUE(app.isRunning()) << app.lines().join('\n').toStdString();
    // The lock takes the input again. The line above is logged before its grabs, so a grab here
    // may get in first: it is let go, and then the lock's retry must hold the input.
    const auto lockHolds = [this] {
        if (hostile.grabKeyboard()) {
            hostile.ungrab();
            return false;
        }
        if (hostile.grabSlaveDevices() > 0) {
            hostile.ungrabSlaveDevices();
            return false;
        }
        return true;
    };
    EXPECT_TRUE(QTest::qWaitFor(lockHolds, 5000)) << app.lines().join('\n').toStdString();
    EXPECT_EQ(app.stop(), 0);
}

// The toolkit's connection holds every window; the toolkit ends the process when it breaks.
TEST_F(KilledConnectionTest, killingTheWindowsConnectionEndsTheAppWithTheIncidentRecorded)
{
    ASSERT_EQ(hostile.killClientsBut(spared, Clients::withWindows), 1);
    EXPECT_TRUE(QTest::qWaitFor([this] { return !app.isRunning(); }, 10000));
    const QStringList lines = app.lines();
    EXPECT_EQ(lines
                  .filter(line("\\] app: display connection closed while armed: ending with the incident "
                               "recorded$"))
                  .size(),
              1)
        << lines.join('\n').toStdString();
    EXPECT_EQ(
        lines.filter(line("\\] incident: incident [0-9A-F-]{36} recorded by input before the end$")).size(),
        1);
    const QStringList summaries = app.incidentSummaries();
    ASSERT_EQ(summaries.size(), 1);
    QFile summary(summaries[0]);
    ASSERT_TRUE(summary.open(QIODevice::ReadOnly));
    EXPECT_TRUE(summary.readAll().contains("\"trigger\":\"input\""));
    EXPECT_NE(app.stop(), 0);
}

} // namespace
