/*
 * Checks the scripted cloud database double. Each saveRecords call takes the next entry of
 * saveErrors, in order, and fails as a whole with it. Once that list is empty, records are
 * answered one by one, and recordErrors fail single records. A record whose save failed is unknown
 * to fetchRecord. With holdCalls set, a save is recorded in savedBatches when it is made, but it
 * is answered only on releaseCalls, from whatever saveErrors hold at that moment.
 */
#include "support/FakeCloudDatabase.h"
#include "support/AwaitTask.h"

#include <gtest/gtest.h>

using namespace vellomar;
using platform::CloudErrorCode;
using platform::CloudRecord;
using platform::CloudRecordSaveResult;
using platform::CloudResult;
using test::FakeCloudDatabase;

namespace {

// Stores the awaited result in answer, so the test can tell whether a held call has been answered
// yet; the test keeps the returned task in a local so it can resume on release.
QCoro::Task<> saveInto(FakeCloudDatabase* database, std::vector<CloudRecord> batch,
                       std::optional<CloudResult<std::vector<CloudRecordSaveResult>>>* answer)
{
    answer->emplace(co_await database->saveRecords(std::move(batch)));
}

TEST(FakeCloudDatabaseTest, answersScriptedErrorsInOrderThenPerRecordResults)
{
    FakeCloudDatabase database;
    // The first scripted error carries a 30-second retry delay and the second none, which the
    // second call sees as nullopt.
    database.saveErrors = {FakeCloudDatabase::error(CloudErrorCode::requestRateLimited, 30),
                           FakeCloudDatabase::error(CloudErrorCode::networkUnavailable)};
    database.recordErrors.emplace("EVIDENCE-1", FakeCloudDatabase::error(CloudErrorCode::assetFileNotFound));
    const std::vector<CloudRecord> batch{CloudRecord("Incident", "INCIDENT-1"),
                                         CloudRecord("Evidence", "EVIDENCE-1")};

    const auto limited = test::awaitTask(database.saveRecords(batch));
    ASSERT_FALSE(limited.isOk());
    EXPECT_EQ(limited.error().code, CloudErrorCode::requestRateLimited);
    EXPECT_EQ(limited.error().retryAfterSeconds, 30.0);
    EXPECT_EQ(test::awaitTask(database.saveRecords(batch)).error().retryAfterSeconds, std::nullopt);

    // The third call finds the script empty, so the batch is answered per record: INCIDENT-1 is
    // saved and EVIDENCE-1 gets its assetFileNotFound.
    const auto saved = test::awaitTask(database.saveRecords(batch));
    ASSERT_TRUE(saved.isOk());
    EXPECT_TRUE(saved.value()[0].saved());
    EXPECT_EQ(saved.value()[1].error->code, CloudErrorCode::assetFileNotFound);
    // Calls that failed as a whole still count, so three calls make three batches.
    EXPECT_EQ(database.savedBatches.size(), 3u);
    EXPECT_TRUE(test::awaitTask(database.fetchRecord("INCIDENT-1")).isOk());
    EXPECT_EQ(test::awaitTask(database.fetchRecord("EVIDENCE-1")).error().code, CloudErrorCode::unknownItem);
}

TEST(FakeCloudDatabaseTest, aHeldCallIsAnsweredOnReleaseFromTheStateAtThatMoment)
{
    FakeCloudDatabase database;
    database.holdCalls = true;
    std::optional<CloudResult<std::vector<CloudRecordSaveResult>>> answer;
    auto saving = saveInto(&database, {CloudRecord("Incident", "INCIDENT-1")}, &answer);
    EXPECT_EQ(database.heldCalls(), 1u);
    // The batch is recorded when the call is made, before any answer.
    EXPECT_EQ(database.savedBatches.size(), 1u);
    EXPECT_FALSE(answer);

    // Added after the call was made, yet it decides the answer, because a held call is answered
    // from the state at release.
    database.saveErrors.push_back(FakeCloudDatabase::error(CloudErrorCode::zoneBusy));
    database.releaseCalls();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->error().code, CloudErrorCode::zoneBusy);
    EXPECT_EQ(database.heldCalls(), 0u);
}

} // namespace
