#include "support/AppHarness.h"

#include <QFile>
#include <gtest/gtest.h>

#include <csignal>

using vellomar::test::AppHarness;

namespace {

// A program of the session (or the session's end) stops the armed app with a signal it can
// catch: the app logs it and leaves the incident's summary before it ends, as when its display
// connection is killed. The real arming delay (5 s) runs.
struct SignalCase {
    int signal;
    const char* name;
    // A key pressed first sets the alarm off: the signal comes in grace (or, on a slow machine,
    // in the incident).
    bool triggerFirst;
};

void PrintTo(const SignalCase& c, std::ostream* os)
{
    *os << c.name;
}

class TerminationSignalTest : public ::testing::TestWithParam<SignalCase> {};

TEST_P(TerminationSignalTest, anArmedAlarmEndsWithItsIncidentRecorded)
{
    const SignalCase& c = GetParam();
    AppHarness app;
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.armWithShortcut()) << app.lines().join('\n').toStdString();
    if (c.triggerFirst) {
        ASSERT_TRUE(app.pressKeys({QStringLiteral("space")}));
        ASSERT_TRUE(
            app.waitForLine(QRegularExpression("\\] arming: armed --trigger\\(input\\)--> grace"), 5000))
            << app.lines().join('\n').toStdString();
    }

    EXPECT_EQ(app.stop(c.signal), 0) << "quits on the signal\n" << app.lines().join('\n').toStdString();
    const QStringList lines = app.lines();
    EXPECT_EQ(lines
                  .filter(QRegularExpression(
                      QStringLiteral("\\] app: %1 while armed: ending with the incident recorded$")
                          .arg(QString::fromLatin1(c.name))))
                  .size(),
              1)
        << lines.join('\n').toStdString();
    EXPECT_EQ(lines
                  .filter(QRegularExpression(
                      "\\] incident: incident [0-9A-F-]{36} recorded by input before the end$"))
                  .size(),
              1)
        << lines.join('\n').toStdString();
    const QStringList summaries = app.incidentSummaries();
    ASSERT_EQ(summaries.size(), 1);
    QFile summary(summaries[0]);
    ASSERT_TRUE(summary.open(QIODevice::ReadOnly));
    EXPECT_TRUE(summary.readAll().contains("\"trigger\":\"input\""));
}

// Started with the hangup ignored (nohup), as an owner does who wants the app to outlive the
// terminal, the app keeps ignoring it: closing that terminal neither ends the armed alarm nor
// records an incident. The signals it was not told to ignore still end it as above.
TEST(TerminationSignalIgnoredTest, aHangupIgnoredAtStartStaysIgnored)
{
    AppHarness app;
    ASSERT_TRUE(app.start({QStringLiteral("nohup")}));
    ASSERT_TRUE(app.armWithShortcut()) << app.lines().join('\n').toStdString();

    ASSERT_EQ(::kill(pid_t(app.pid()), SIGHUP), 0);
    // Caught, the hangup would end the app before the SIGTERM and be named in the log.
    EXPECT_EQ(app.stop(SIGTERM), 0) << app.lines().join('\n').toStdString();
    const QStringList lines = app.lines();
    EXPECT_TRUE(lines.filter(QStringLiteral("SIGHUP")).isEmpty()) << lines.join('\n').toStdString();
    EXPECT_EQ(lines
                  .filter(QRegularExpression(
                      QStringLiteral("\\] app: SIGTERM while armed: ending with the incident recorded$")))
                  .size(),
              1)
        << lines.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminationSignalTest,
                         ::testing::Values(SignalCase{SIGTERM, "SIGTERM", false},
                                           SignalCase{SIGHUP, "SIGHUP", true}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
