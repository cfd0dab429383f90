#pragma once

#include "platform/Clock.h"
#include "platform/CloudDatabase.h"
#include "platform/UserDefaults.h"

#include <QString>
#include <QThreadPool>

namespace vellomar::platform {

// The default cloud database: a folder on this machine, one "<record name>.json" per record
// and the record's asset copies in "<record name>.assets/" (docs/cloud-folder.md). The owner
// may point it at a folder that a sync tool shares with the phone.
// File work runs in order on a thread of its own, so large assets never hold up the main thread.
class LocalCloudDatabase final : public CloudDatabase {
public:
    // The settings key under which the owner may name another folder (an absolute path).
    static const QString folderSettingKey;
    // The folder the owner chose, else "Cloud" in the application data folder.
    static QString chosenFolder(const UserDefaults& defaults, const QString& appDataFolder);

    LocalCloudDatabase(const QString& folder, const Clock& clock);
    ~LocalCloudDatabase() override;

    const QString& folder() const { return m_folder; }

    QCoro::Task<CloudResult<std::vector<CloudRecordSaveResult>>>
    saveRecords(std::vector<CloudRecord> records) override;
    QCoro::Task<CloudResult<CloudRecord>> fetchRecord(QString recordName) override;
    QCoro::Task<std::optional<CloudError>> deleteRecord(QString recordName) override;
    // Available when the folder can be created and written, otherwise no account.
    QCoro::Task<CloudResult<CloudAccountStatus>> accountStatus() override;

private:
    QString m_folder;
    const Clock& m_clock;
    QThreadPool m_fileWork;
};

} // namespace vellomar::platform
