#include "support/AppHarness.h"

#include <QThread>
#include <gtest/gtest.h>

using vellomar::test::AppHarness;

namespace {

TEST(AppStartupTest, startsStaysUpAndQuitsCleanlyOnSigterm)
{
    AppHarness app;
    ASSERT_TRUE(app.start());
    QThread::msleep(1500);
    EXPECT_TRUE(app.isRunning());
    EXPECT_EQ(app.stop(), 0) << app.lines().join('\n').toStdString();
    EXPECT_TRUE(app.errorLines().isEmpty()) << app.lines().join('\n').toStdString();
}

} // namespace
