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
    struct Folder {
        QString path;
        // The owner's folder is theirs to point anywhere, through a link too; at the name of
        // ours only a real folder is used (anything else found there is kept aside).
        bool chosenByOwner = false;

        bool operator==(const Folder&) const = default;
    };
    // The folder the owner chose, else "Cloud" in the application data folder.
    static Folder chosenFolder(const UserDefaults& defaults, const QString& appDataFolder);

    LocalCloudDatabase(const QString& folder, const Clock& clock, bool chosenByOwner = false);
    ~LocalCloudDatabase() override;

    const QString& folder() const { return m_folder; }

    QCoro::Task<CloudResult<std::vector<CloudRecordSaveResult>>>
    saveRecords(std::vector<CloudRecord> records) override;
    QCoro::Task<CloudResult<CloudRecord>>
    fetchRecord(QString recordName, std::optional<QStringList> desiredKeys = std::nullopt) override;
    QCoro::Task<std::optional<CloudError>> deleteRecord(QString recordName) override;
    // Available when the folder can be created and written, otherwise no account.
    QCoro::Task<CloudResult<CloudAccountStatus>> accountStatus() override;

private:
    QString m_folder;
    bool m_chosenByOwner;
    const Clock& m_clock;
    QThreadPool m_fileWork;
};

} // namespace vellomar::platform
