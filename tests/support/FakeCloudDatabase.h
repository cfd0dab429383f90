#pragma once

#include "platform/CloudDatabase.h"
#include "support/Printers.h"

#include <QStringList>

#include <coroutine>
#include <deque>
#include <map>
#include <vector>

namespace vellomar::test {

// An in-memory cloud database that records every call and answers scripted failures.
// Saves store the records, deletes remove them, fetches read them; a call may be held back
// until the test releases it, and is then answered from the state at that moment.
class FakeCloudDatabase final : public platform::CloudDatabase {
public:
    // What the database holds, by record name.
    std::map<QString, platform::CloudRecord> records;

    // Every call, in the order made (also those still held).
    std::vector<std::vector<platform::CloudRecord>> savedBatches;
    QStringList fetchedNames;
    std::vector<std::optional<QStringList>> fetchedKeys; // the keys each fetch asked for
    QStringList deletedNames;
    int accountStatusCalls = 0;

    // Whole-call errors, each answering the next call of its kind (first in, first out).
    std::deque<platform::CloudError> saveErrors;
    std::deque<platform::CloudError> fetchErrors;
    std::deque<platform::CloudError> deleteErrors;
    // A failure for every save of the record of that name; the batch's other records are saved.
    std::map<QString, platform::CloudError> recordErrors;
    platform::CloudResult<platform::CloudAccountStatus> accountStatusAnswer =
        platform::CloudAccountStatus::available;

    // While true, every new call waits until releaseCalls(); with holdDeletes, every new delete.
    bool holdCalls = false;
    bool holdDeletes = false;
    // Lets the held calls go on, and holds no more.
    void releaseCalls();
    std::size_t heldCalls() const { return m_held.size(); }

    // close() only notes the call: held calls stay under way until released, as exchanges that
    // take their time to end once aborted.
    bool isClosed = false;
    void close() override { isClosed = true; }
    bool hasCallsUnderWay() const override { return !m_held.empty(); }

    // An error with that code, a description naming it, and the suggested delay if any.
    static platform::CloudError error(platform::CloudErrorCode code,
                                      std::optional<double> retryAfterSeconds = {});
    void putRecord(const platform::CloudRecord& record)
    {
        records.insert_or_assign(record.recordName(), record);
    }

    QCoro::Task<platform::CloudResult<std::vector<platform::CloudRecordSaveResult>>>
    saveRecords(std::vector<platform::CloudRecord> batch) override;
    // Answers only the values the fetch asks for.
    QCoro::Task<platform::CloudResult<platform::CloudRecord>>
    fetchRecord(QString recordName, std::optional<QStringList> desiredKeys = std::nullopt) override;
    QCoro::Task<std::optional<platform::CloudError>> deleteRecord(QString recordName) override;
    QCoro::Task<platform::CloudResult<platform::CloudAccountStatus>> accountStatus() override;

private:
    struct HoldAwaiter {
        FakeCloudDatabase& database;
        bool holds;
        bool await_ready() const noexcept { return !holds; }
        void await_suspend(std::coroutine_handle<> waiter) { database.m_held.push_back(waiter); }
        void await_resume() const noexcept {}
    };
    HoldAwaiter held() { return HoldAwaiter{*this, holdCalls}; }
    HoldAwaiter heldDelete() { return HoldAwaiter{*this, holdCalls || holdDeletes}; }

    std::vector<std::coroutine_handle<>> m_held;
};

} // namespace vellomar::test
