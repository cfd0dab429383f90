/*
 * Each call first records its arguments, then may suspend on the hold gate, and only after
 * resuming reads the scripted errors and the record map, so a held call sees the state as it is at
 * release. Whole-call errors are taken from their deques oldest first. A per-record error fails
 * only the named record within a save, and the batch's other records are still stored.
 */
#include "support/FakeCloudDatabase.h"

namespace vellomar::test {

using platform::CloudAccountStatus;
using platform::CloudError;
using platform::CloudErrorCode;
using platform::CloudRecord;
using platform::CloudRecordSaveResult;
using platform::CloudResult;

namespace {
std::optional<CloudError> takeFirst(std::deque<CloudError>& errors)
{
    if (errors.empty())
        return std::nullopt;
    CloudError first = errors.front();
    errors.pop_front();
    return first;
}
} // namespace

void FakeCloudDatabase::releaseCalls()
{
    holdCalls = false;
    holdDeletes = false;
    // Swapping the list out first makes hasCallsUnderWay false at once and leaves the loop a list
    // that the resumed coroutines cannot change.
    for (const auto waiter : std::exchange(m_held, {}))
        waiter.resume();
}

CloudError FakeCloudDatabase::error(CloudErrorCode code, std::optional<double> retryAfterSeconds)
{
    return CloudError{code, QStringLiteral("fake error %1").arg(int(code)), retryAfterSeconds};
}

QCoro::Task<CloudResult<std::vector<CloudRecordSaveResult>>>
FakeCloudDatabase::saveRecords(std::vector<CloudRecord> batch)
{
    savedBatches.push_back(batch);
    co_await held();
    if (auto failure = takeFirst(saveErrors))
        co_return *failure;
    std::vector<CloudRecordSaveResult> results;
    for (const CloudRecord& record : batch) {
        // recordErrors is never consumed: the same record fails on every save until the test
        // removes the entry.
        const auto recordError = recordErrors.find(record.recordName());
        if (recordError != recordErrors.end()) {
            results.push_back({record.recordName(), recordError->second});
            continue;
        }
        putRecord(record);
        results.push_back({record.recordName(), std::nullopt});
    }
    co_return results;
}

QCoro::Task<CloudResult<CloudRecord>> FakeCloudDatabase::fetchRecord(QString recordName,
                                                                     std::optional<QStringList> desiredKeys)
{
    fetchedNames << recordName;
    fetchedKeys.push_back(desiredKeys);
    co_await held();
    if (auto failure = takeFirst(fetchErrors))
        co_return *failure;
    const auto found = records.find(recordName);
    if (found == records.end())
        co_return error(CloudErrorCode::unknownItem);
    CloudRecord record = found->second;
    // Narrows only the returned copy to desiredKeys; the stored record keeps all its values.
    record.keepOnly(desiredKeys);
    co_return record;
}

QCoro::Task<std::optional<CloudError>> FakeCloudDatabase::deleteRecord(QString recordName)
{
    deletedNames << recordName;
    co_await heldDelete();
    if (auto failure = takeFirst(deleteErrors))
        co_return failure;
    // Deleting a name that is not present answers unknownItem, as fetching one does.
    if (records.erase(recordName) == 0)
        co_return error(CloudErrorCode::unknownItem);
    co_return std::nullopt;
}

QCoro::Task<CloudResult<CloudAccountStatus>> FakeCloudDatabase::accountStatus()
{
    ++accountStatusCalls;
    co_await held();
    co_return accountStatusAnswer;
}

} // namespace vellomar::test
