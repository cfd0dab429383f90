#include "support/AwaitTask.h"
#include "support/ManualClock.h"

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;
using vellomar::test::awaitTask;
using vellomar::test::ManualClock;
using vellomar::test::TaskNeverFinished;

namespace {

// No default value, and no copy: awaitTask hands over what the task made.
QCoro::Task<std::unique_ptr<int>> answerAfter(vellomar::platform::Clock* clock, double seconds,
                                              bool* finished)
{
    co_await clock->sleep(seconds);
    *finished = true;
    co_return std::make_unique<int>(42);
}

QCoro::Task<std::unique_ptr<int>> answerAtOnce()
{
    co_return std::make_unique<int>(7);
}

// A turn of the event loop away, as an answer from a socket or a timer comes.
QCoro::Task<std::unique_ptr<int>> answerOnTheNextTurn(ManualClock* clock)
{
    QTimer::singleShot(0, [clock] { clock->advance(1); });
    bool finished = false;
    co_return co_await answerAfter(clock, 1, &finished);
}

TEST(AwaitTaskTest, answersWhatTheTaskMadeWhetherItFinishedAtOnceOrLater)
{
    EXPECT_EQ(*awaitTask(answerAtOnce()), 7);
    ManualClock clock;
    EXPECT_EQ(*awaitTask(answerOnTheNextTurn(&clock)), 42);
}

TEST(AwaitTaskTest, aTaskThatNeverFinishesFailsTheTestWhereItWasAwaitedAndIsLeftAlone)
{
    ManualClock clock;
    bool finished = false;
    testing::TestPartResultArray failures;
    int line = 0;
    {
        const testing::ScopedFakeTestPartResultReporter intercept(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        line = __LINE__ + 1;
        EXPECT_THROW(awaitTask(answerAfter(&clock, 10, &finished), 50ms), TaskNeverFinished);
    }
    ASSERT_EQ(failures.size(), 1);
    const testing::TestPartResult& failure = failures.GetTestPartResult(0);
    EXPECT_TRUE(failure.nonfatally_failed());
    EXPECT_THAT(failure.message(), testing::HasSubstr("the task never finished within 0.05 s"));
    EXPECT_STREQ(failure.file_name(), __FILE__);
    EXPECT_EQ(failure.line_number(), line);

    // Finishing later, its result goes to no frame that has gone.
    clock.advance(10);
    EXPECT_TRUE(finished);
}

} // namespace
