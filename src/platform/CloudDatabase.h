#pragma once

#include "platform/CloudError.h"
#include "platform/CloudRecord.h"

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

namespace vellomar::platform {

// Whether the owner's cloud database can be used; numbered as the hosted service numbers it.
enum class CloudAccountStatus : int {
    couldNotDetermine = 0,
    available = 1,
    restricted = 2,
    noAccount = 3,
    temporarilyUnavailable = 4,
};

// The outcome of one record of a batch save.
struct CloudRecordSaveResult {
    QString recordName;
    std::optional<CloudError> error; // none: saved

    bool saved() const { return !error; }
    bool operator==(const CloudRecordSaveResult&) const = default;
};

// The owner's private cloud database: records in its default zone, reached by name.
// Every call is asynchronous and resumes on the thread that made it (the main thread).
class CloudDatabase {
public:
    virtual ~CloudDatabase() = default;

    // Saves a batch and deletes nothing. Every key is sent, so a stored record of the same
    // name is overwritten whatever its version; the save is not atomic, each record is saved
    // or fails on its own. Answers one result per record, in the batch's order, or one error
    // for the whole call.
    virtual QCoro::Task<CloudResult<std::vector<CloudRecordSaveResult>>>
    saveRecords(std::vector<CloudRecord> records) = 0;

    // The record of that name with only the values under `desiredKeys` (every value when
    // absent): a caller names what it reads, so nothing else, an asset least of all, is
    // downloaded. A named key is a value to read, never a file: where the record holds an asset
    // under one, the fetch fails with invalidArguments (12) and downloads nothing.
    // unknownItem (11) when there is no record.
    virtual QCoro::Task<CloudResult<CloudRecord>>
    fetchRecord(QString recordName, std::optional<QStringList> desiredKeys = std::nullopt) = 0;

    // Deletes the record of that name; answers nothing when it was deleted.
    virtual QCoro::Task<std::optional<CloudError>> deleteRecord(QString recordName) = 0;

    virtual QCoro::Task<CloudResult<CloudAccountStatus>> accountStatus() = 0;

    // For quitting: ends the calls under way, each with an error on a later turn of the event
    // loop, and refuses later ones. A database whose calls never wait on a peer has none to end.
    virtual void close() {}
    virtual bool hasCallsUnderWay() const { return false; }
};

} // namespace vellomar::platform
