/*
 * Tests RemoteDisarm, which polls a cloud database for a DisarmRequest record under one fixed name
 * and calls back to disarm when it accepts one. The static checkForRequest fetches only the
 * requestedAt field, accepts a date after the since time and near now, and deletes the accepted
 * record. The poller's start checks at once, sleeps four seconds on the ManualClock after each
 * finished check, and stops after a disarm until stop is called. Tests use FakeCloudDatabase to
 * plant requests, inject fetch or delete errors and hold answers, and count disarms through the
 * callback passed to start.
 */
#include "remote/RemoteDisarm.h"
#include "support/FakeCloudDatabase.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

using namespace vellomar;
using platform::CloudErrorCode;
using platform::CloudRecord;
using platform::CloudValue;
using test::FakeCloudDatabase;

namespace {

const QString requestName = QStringLiteral("disarm-request");

// requestedAt is any CloudValue, so tests can store a date, text or a number under the one fixed
// name.
CloudRecord request(CloudValue requestedAt)
{
    CloudRecord record(QStringLiteral("DisarmRequest"), requestName);
    record.setValue(QStringLiteral("requestedAt"), std::move(requestedAt));
    return record;
}

// Stores the check's answer in the caller's optional; when no calls are held, it is set before
// storeCheck returns.
QCoro::Task<> storeCheck(FakeCloudDatabase* database, test::ManualClock* clock, QDateTime since,
                         std::optional<bool>* accepted)
{
    *accepted = co_await RemoteDisarm::checkForRequest(database, clock, since);
}

class RemoteDisarmTest : public ::testing::Test {
protected:
    void start()
    {
        poller.start([this] { ++disarms; });
    }
    QStringList remoteDisarmLog() const { return logs.messages(QStringLiteral("remote-disarm")); }

    test::LogCapture logs;
    test::ManualClock clock;
    FakeCloudDatabase database;
    // Declared after database and clock so both exist when the poller is built; disarms counts
    // callback runs.
    RemoteDisarm poller{database, clock};
    int disarms = 0;
};

TEST_F(RemoteDisarmTest, aPollerThatGoesLeavesNothingAsleepOnTheClock)
{
    // Starting schedules one timer, and destroying the poller must remove it, leaving nothing to
    // fire into a freed object.
    auto shortLived = std::make_unique<RemoteDisarm>(database, clock);
    shortLived->start([this] { ++disarms; });
    ASSERT_EQ(clock.pendingTimers(), 1u);
    shortLived.reset();
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(RemoteDisarmTest, requestIsAcceptedOnlyAfterSinceAndWithinItsWindow)
{
    const QDateTime now = clock.now();
    const QDateTime longAgo = now.addSecs(-300);
    const QDateTime recently = now.addSecs(-10);
    struct Case {
        const char* name;
        QDateTime since;
        CloudValue requestedAt;
        bool accepted;
    };
    // The window, as the cases trace it: a date from 120 s before now through 30 s after now is
    // accepted, while 121 s old or 31 s ahead is not. The date must also be strictly later than
    // since, so an equal date fails and one 1 ms later passes. Text and numbers are rejected even
    // when they encode now.
    const Case cases[] = {
        {"120 s old", longAgo, now.addSecs(-120), true},
        {"121 s old", longAgo, now.addSecs(-121), false},
        {"30 s ahead", longAgo, now.addSecs(30), true},
        {"31 s ahead", longAgo, now.addSecs(31), false},
        {"just now", longAgo, now, true},
        // Recent: only the start of polling decides.
        {"equal to since", recently, recently, false},
        {"a millisecond after since", recently, recently.addMSecs(1), true},
        {"seconds before since", recently, recently.addSecs(-1), false},
        {"text", longAgo, now.toString(Qt::ISODate), false},
        {"number", longAgo, qint64(now.toSecsSinceEpoch()), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // deletedNames accumulates, so each case clears it; accepted cases delete the record, so
        // each case plants it again.
        database.deletedNames.clear();
        database.putRecord(request(c.requestedAt));
        std::optional<bool> accepted;
        storeCheck(&database, &clock, c.since, &accepted);
        EXPECT_EQ(accepted, c.accepted);
        EXPECT_EQ(database.deletedNames, c.accepted ? QStringList{requestName} : QStringList{});
        EXPECT_EQ(database.records.contains(requestName), !c.accepted);
        // The one value read is the one fetched: nothing else of the record is downloaded.
        EXPECT_EQ(database.fetchedKeys.back(), QStringList{"requestedAt"});
    }
}

TEST_F(RemoteDisarmTest, failedFetchesAndFailedDeletionsAreSilent)
{
    std::optional<bool> accepted;
    database.fetchErrors.push_back(FakeCloudDatabase::error(CloudErrorCode::networkUnavailable));
    // Only the first fetch fails, and the error counts as no request and is not logged. The second
    // check then accepts, and a failed deletion neither changes that nor logs.
    database.putRecord(request(clock.now()));
    storeCheck(&database, &clock, clock.now().addSecs(-1), &accepted);
    EXPECT_EQ(accepted, false);

    database.deleteErrors.push_back(FakeCloudDatabase::error(CloudErrorCode::networkFailure));
    storeCheck(&database, &clock, clock.now().addSecs(-1), &accepted);
    EXPECT_EQ(accepted, true);
    EXPECT_TRUE(logs.records().empty());
}

TEST_F(RemoteDisarmTest, pollsAtOnceThenFourSecondsAfterEachCheck)
{
    start();
    EXPECT_EQ(database.fetchedNames, QStringList{requestName});
    clock.advance(3.9);
    EXPECT_EQ(database.fetchedNames.size(), 1);
    clock.advance(0.1);
    EXPECT_EQ(database.fetchedNames.size(), 2);

    // A slow check pushes the next one back: the 4 s count from its end.
    database.holdCalls = true;
    clock.advance(4);
    EXPECT_EQ(database.fetchedNames.size(), 3);
    // Ten seconds pass with the third fetch unanswered, and no new fetch is made.
    clock.advance(10);
    database.releaseCalls();
    clock.advance(3.9);
    EXPECT_EQ(database.fetchedNames.size(), 3);
    clock.advance(0.1);
    EXPECT_EQ(database.fetchedNames.size(), 4);
    EXPECT_EQ(disarms, 0);
    EXPECT_TRUE(logs.records().empty());
}

TEST_F(RemoteDisarmTest, acceptedRequestDisarmsOnceDeletesItAndEndsThePolling)
{
    start();
    // The request made at 10 s is after since and inside the window, so the check at 12 s accepts
    // it.
    clock.advance(10);
    database.putRecord(request(clock.now()));
    clock.advance(2);
    EXPECT_EQ(disarms, 1);
    EXPECT_EQ(database.deletedNames, QStringList{requestName});
    EXPECT_EQ(remoteDisarmLog(), QStringList{"disarm requested from the phone"});

    // A second request in the same arming is not seen; a new start sees it.
    const int fetches = database.fetchedNames.size();
    database.putRecord(request(clock.now()));
    // Without stop, start after a disarm fetches nothing and leaves no timer.
    start();
    clock.advance(60);
    EXPECT_EQ(database.fetchedNames.size(), fetches);
    EXPECT_EQ(disarms, 1);
    EXPECT_EQ(clock.pendingTimers(), 0u);

    // After stop, start polls again: a request made 1 s later is caught by the check 4 s after the
    // start.
    poller.stop();
    start();
    clock.advance(1);
    database.putRecord(request(clock.now()));
    clock.advance(3);
    EXPECT_EQ(disarms, 2);
}

// Removing the request is part of disarming: the disarm waits for the deletion's outcome, and
// comes whatever that outcome is.
TEST_F(RemoteDisarmTest, theDisarmComesOnlyOnceTheDeletionHasAnsweredWhateverItsAnswer)
{
    const std::optional<platform::CloudError> answers[] = {
        std::nullopt, FakeCloudDatabase::error(CloudErrorCode::networkFailure)};
    for (const auto& answer : answers) {
        SCOPED_TRACE(answer ? "failed" : "succeeded");
        if (answer)
            database.deleteErrors.push_back(*answer);
        database.deletedNames.clear();
        // One second ahead keeps the date after the new start's since and inside the 30 s lead.
        database.putRecord(request(clock.now().addSecs(1)));
        database.holdDeletes = true;
        const int before = disarms;
        poller.stop();
        // Stop then start re-arms the poller after the previous round's disarm; its immediate
        // check finds the request and issues the deletion, which is held.
        start();
        ASSERT_EQ(database.deletedNames, QStringList{requestName});
        EXPECT_EQ(disarms, before);
        database.releaseCalls();
        EXPECT_EQ(disarms, before + 1);
    }
}

TEST_F(RemoteDisarmTest, stopDuringTheSleepEndsWithoutAnotherFetch)
{
    start();
    clock.advance(2);
    // Stop during the 4 s sleep cancels the timer, so no second fetch follows.
    poller.stop();
    EXPECT_EQ(clock.pendingTimers(), 0u);
    clock.advance(60);
    EXPECT_EQ(database.fetchedNames.size(), 1);
    poller.stop(); // stopping an idle poller does nothing
}

TEST_F(RemoteDisarmTest, checkUnderWayWhenStoppedStillDisarms)
{
    database.putRecord(request(clock.now().addSecs(1)));
    database.holdCalls = true;
    start();
    // The check is already under way, and its answer still disarms and deletes the request after
    // stop.
    poller.stop();
    database.releaseCalls();
    EXPECT_EQ(disarms, 1);
    EXPECT_EQ(database.deletedNames, QStringList{requestName});
}

TEST_F(RemoteDisarmTest, secondStartKeepsTheFirstSinceAndCallback)
{
    const QDateTime firstStart = clock.now();
    start();
    clock.advance(10);
    int secondCallbackCalls = 0;
    poller.start([&secondCallbackCalls] { ++secondCallbackCalls; });
    // Made between the two starts: only the first start's since lets it count.
    database.putRecord(request(firstStart.addSecs(5)));
    clock.advance(4);
    EXPECT_EQ(disarms, 1);
    EXPECT_EQ(secondCallbackCalls, 0);
}

} // namespace
