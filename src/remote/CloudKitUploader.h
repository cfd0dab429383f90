#pragma once

#include "platform/Clock.h"
#include "platform/CloudDatabase.h"
#include "platform/Completion.h"
#include "remote/BrowserAlertSender.h"
#include "remote/IncidentUploader.h"

#include <QSet>
#include <QString>

#include <map>
#include <optional>
#include <vector>

namespace vellomar {

// Puts every incident and every staged photo into the owner's cloud database, where the phone
// reads them, and sets off the browser alerts. Its operations run on the main thread one step
// at a time and may interleave at every await; they keep, per incident, whether its record is
// saved, its location, its first save and whether it has alerted, for the life of the process.
class CloudKitUploader final : public IncidentUploader {
public:
    // `webPush` may be null: then no browser is alerted.
    CloudKitUploader(platform::CloudDatabase& database, platform::Clock& clock, BrowserAlertSender* webPush);

    QCoro::Task<void> begin(IncidentInfo incident) override;
    QCoro::Task<void> addLocation(CoarseLocation location, IncidentInfo incident) override;
    QCoro::Task<void> upload(EvidenceInfo evidence) override;
    QCoro::Task<void> alertWithoutPhoto(IncidentInfo incident) override;

    // Saves a batch, retrying a whole-batch failure that the service may overcome (at most
    // three attempts); gives the names of the records saved.
    QCoro::Task<QSet<QString>> save(std::vector<platform::CloudRecord> records);
    // The wait before the next attempt after `attempt` failed with `error`; none to give up.
    static std::optional<double> retryDelay(const platform::CloudError& error, int attempt);

    platform::CloudRecord incidentRecord(const IncidentInfo& incident) const;
    static platform::CloudRecord evidenceRecord(const EvidenceInfo& evidence);
    platform::CloudRecord noticeRecord(const IncidentInfo& incident) const;

private:
    QCoro::Task<> saveFirstIncidentRecord(IncidentInfo incident, platform::Completion done);
    void startBrowserAlert(const IncidentInfo& incident);

    platform::CloudDatabase& m_database;
    platform::Clock& m_clock;
    BrowserAlertSender* m_webPush;
    QSet<QString> m_savedIncidentIDs;
    std::map<QString, CoarseLocation> m_locations;
    std::map<QString, platform::Completion> m_beginSaves;
    QSet<QString> m_alertedIncidentIDs;
};

} // namespace vellomar
