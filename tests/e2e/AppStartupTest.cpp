/*
 * Starts the real app under the harness and checks two things. First, it stays up and exits with
 * status 0 with no error lines when stopped. Second, a FIFO placed at the settings path is moved
 * aside to a ".corrupt" path and logged, and the app keeps running.
 */
#include "support/AppHarness.h"
#include "support/FileHazards.h"

#include <QDir>
#include <QThread>
#include <gtest/gtest.h>

using vellomar::test::AppHarness;

namespace {

TEST(AppStartupTest, startsStaysUpAndQuitsCleanlyOnSigterm)
{
    AppHarness app;
    ASSERT_TRUE(app.start());
    // The pause gives the app time to fail early; isRunning afterwards shows it did not exit on
    // its own.
    QThread::msleep(1500);
    EXPECT_TRUE(app.isRunning());
    EXPECT_EQ(app.stop(), 0) << app.lines().join('\n').toStdString();
    EXPECT_TRUE(app.errorLines().isEmpty()) << app.lines().join('\n').toStdString();
}

TEST(AppStartupTest, aFifoAsTheSettingsFileIsKeptAsideAndLoggedAtStart)
{
    AppHarness app;
    const QString settings = app.configHome() + QStringLiteral("/Vellomar/defaults.json");
    ASSERT_TRUE(QDir().mkpath(app.configHome() + QStringLiteral("/Vellomar")));
    ASSERT_TRUE(vellomar::test::makeFifo(settings));
    // The watchdog is built before start so it covers the whole run, and the test ends by
    // requiring that it never tripped.
    const vellomar::test::FifoWatchdog watchdog(settings);
    ASSERT_TRUE(app.start());
    EXPECT_TRUE(app.waitForLine(
        vellomar::test::logText("unreadable settings file moved to " + settings + ".corrupt"), 20000))
        << app.lines().join('\n').toStdString();
    // The moved entry is still a fifo, so it was renamed and not replaced by a regular file.
    EXPECT_EQ(vellomar::test::entryType(settings + ".corrupt"), "fifo");
    EXPECT_TRUE(app.isRunning());
    EXPECT_EQ(app.stop(), 0) << app.lines().join('\n').toStdString();
    EXPECT_FALSE(watchdog.tripped());
}

} // namespace
