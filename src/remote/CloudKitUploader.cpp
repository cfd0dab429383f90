/*
 * Writes each incident and its evidence to the cloud database, and sets off browser alerts once a
 * photo or notice is saved. begin starts the incident record's first save and leaves a completion
 * that addLocation waits on. upload and alertWithoutPhoto send the incident record along with
 * their own until a save confirms it. Every batch goes through save, which retries transient
 * whole-batch errors via retryDelay and returns the record names the database accepted.
 */
#include "remote/CloudKitUploader.h"

#include "platform/Logger.h"

#include <QUuid>

#include <cmath>

namespace vellomar {

using platform::CloudError;
using platform::CloudErrorCode;
using platform::CloudRecord;

namespace {

const platform::Logger log(QStringLiteral("upload"));

// save gives up once attempt reaches this, so the database sees at most three calls per batch.
constexpr int maximumAttempts = 3;

QString newRecordName()
{
    // A fresh name per evidence record, so every photo or notice becomes a new record rather than
    // an overwrite.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// The keys that every "Evidence" record starts with, a photo's or a notice's.
CloudRecord evidenceRecordStart(const IncidentInfo& incident, CloudKitSchema::EvidenceKind kind,
                                const QDateTime& capturedAt, bool faceDetected)
{
    CloudRecord record(QStringLiteral("Evidence"), newRecordName());
    record.setValue(QStringLiteral("incident"), platform::CloudReference{incident.id});
    record.setValue(QStringLiteral("incidentID"), incident.id);
    record.setValue(QStringLiteral("kind"), CloudKitSchema::rawValue(kind));
    record.setValue(QStringLiteral("capturedAt"), capturedAt);
    record.setValue(QStringLiteral("triggeredAt"), incident.triggeredAt);
    record.setValue(QStringLiteral("triggerType"), rawValue(incident.trigger));
    record.setValue(QStringLiteral("faceDetected"), qint64(faceDetected ? 1 : 0));
    return record;
}

} // namespace

CloudKitUploader::CloudKitUploader(platform::CloudDatabase& database, platform::Clock& clock,
                                   BrowserAlertSender* webPush)
    : m_database(database), m_clock(clock), m_webPush(webPush)
{
}

QCoro::Task<void> CloudKitUploader::begin(IncidentInfo incident)
{
    const platform::Completion done;
    // Registered before the save starts, so an addLocation for this incident that runs while the
    // save is under way finds it and waits.
    m_beginSaves.insert_or_assign(incident.id, done);
    saveFirstIncidentRecord(incident, done);
    co_await done.wait();
}

QCoro::Task<> CloudKitUploader::saveFirstIncidentRecord(IncidentInfo incident, platform::Completion done)
{
    std::vector<CloudRecord> batch{incidentRecord(incident)};
    const QSet<QString> saved = co_await save(std::move(batch));
    if (saved.contains(incident.id))
        m_savedIncidentIDs.insert(incident.id);
    // Completed after every outcome, so waiters in begin and addLocation are not left blocked by a
    // failed save.
    done.complete();
}

QCoro::Task<void> CloudKitUploader::addLocation(CoarseLocation location, IncidentInfo incident)
{
    // The location save must never overtake the incident's first save.
    if (const auto firstSave = m_beginSaves.find(incident.id); firstSave != m_beginSaves.end()) {
        const platform::Completion done = firstSave->second;
        co_await done.wait();
    }
    // Stored first so that this and every later incident record built by incidentRecord carries
    // the location.
    m_locations.insert_or_assign(incident.id, location);
    std::vector<CloudRecord> batch{incidentRecord(incident)};
    // Result ignored: the notice below is logged whether or not the database kept the record.
    co_await save(std::move(batch));
    log.notice("location added to incident");
}

QCoro::Task<void> CloudKitUploader::upload(EvidenceInfo evidence)
{
    const IncidentInfo& incident = evidence.incident;
    const CloudRecord evidenceRecord = CloudKitUploader::evidenceRecord(evidence);
    std::vector<CloudRecord> batch;
    // Until the incident's record is known to be saved, every batch carries it along.
    if (!m_savedIncidentIDs.contains(incident.id))
        batch.push_back(incidentRecord(incident));
    batch.push_back(evidenceRecord);

    const QSet<QString> saved = co_await save(std::move(batch));
    if (saved.contains(incident.id))
        m_savedIncidentIDs.insert(incident.id);
    // An evidence record the database did not accept neither logs nor alerts.
    if (!saved.contains(evidenceRecord.recordName()))
        co_return;

    // For example, a trigger at 10:00:00.000 and a clock reading of 10:00:03.456 give 3456 ms,
    // logged as 3.46 s.
    const double secondsSinceTrigger = double(incident.triggeredAt.msecsTo(m_clock.now())) / 1000.0;
    log.notice("%s in your cloud %.*fs after trigger", CloudKitSchema::rawValue(evidence.kind), 2,
               secondsSinceTrigger);
    if (evidence.alert) {
        // Marked before the alert so a later alertWithoutPhoto for this incident returns at once.
        m_alertedIncidentIDs.insert(incident.id);
        startBrowserAlert(incident);
    }
}

QCoro::Task<void> CloudKitUploader::alertWithoutPhoto(IncidentInfo incident)
{
    // Any earlier alert, from a photo or a notice, ends the call here.
    if (m_alertedIncidentIDs.contains(incident.id))
        co_return;
    // Set before the first await, so two calls that interleave cannot both alert.
    m_alertedIncidentIDs.insert(incident.id);
    log.notice("no photo in your cloud yet: alerting without one");
    startBrowserAlert(incident);

    std::vector<CloudRecord> batch;
    if (!m_savedIncidentIDs.contains(incident.id))
        batch.push_back(incidentRecord(incident));
    batch.push_back(noticeRecord(incident));
    const QSet<QString> saved = co_await save(std::move(batch));
    if (saved.contains(incident.id))
        m_savedIncidentIDs.insert(incident.id);
}

void CloudKitUploader::startBrowserAlert(const IncidentInfo& incident)
{
    // Not awaited: a slow push service must never hold up an upload.
    if (m_webPush)
        m_webPush->send(incident);
}

QCoro::Task<QSet<QString>> CloudKitUploader::save(std::vector<CloudRecord> records)
{
    for (int attempt = 1;; ++attempt) {
        auto result = co_await m_database.saveRecords(records);
        // The batch as a whole went through, yet each record has its own outcome; only the saved
        // names are returned.
        if (result.isOk()) {
            QSet<QString> saved;
            for (const platform::CloudRecordSaveResult& outcome : result.value()) {
                if (outcome.saved())
                    saved.insert(outcome.recordName);
                else
                    log.error("save %s failed: %s", outcome.recordName, outcome.error->description);
            }
            co_return saved;
        }
        const CloudError& error = result.error();
        const std::optional<double> delay = retryDelay(error, attempt);
        if (!delay) {
            log.error("upload failed: %s", error.description);
            // An empty set: callers then treat the incident and the evidence as unsaved.
            co_return QSet<QString>{};
        }
        log.notice("upload attempt %ld failed, retrying in %fs", attempt, *delay);
        co_await m_clock.sleep(*delay);
    }
}

std::optional<double> CloudKitUploader::retryDelay(const CloudError& error, int attempt)
{
    // With maximumAttempts at 3, the third failure ends the loop whatever the error.
    if (attempt >= maximumAttempts)
        return std::nullopt;
    // Only these codes are retried; any other error fails the batch at once.
    switch (error.code) {
    case CloudErrorCode::networkUnavailable:
    case CloudErrorCode::networkFailure:
    case CloudErrorCode::serviceUnavailable:
    case CloudErrorCode::requestRateLimited:
    case CloudErrorCode::zoneBusy:
        break;
    default:
        return std::nullopt;
    }
    // A wait suggested by the service wins over the computed backoff.
    if (error.retryAfterSeconds)
        return *error.retryAfterSeconds;
    // Backoff doubles: 1 s after the first failure, 2 s after the second.
    return std::pow(2.0, attempt - 1);
}

CloudRecord CloudKitUploader::incidentRecord(const IncidentInfo& incident) const
{
    // Named by the incident id, so every save of it writes the same record.
    CloudRecord record(QStringLiteral("Incident"), incident.id);
    record.setValue(QStringLiteral("triggeredAt"), incident.triggeredAt);
    record.setValue(QStringLiteral("triggerType"), rawValue(incident.trigger));
    record.setValue(QStringLiteral("deviceName"), incident.deviceName);
    // Left out when the battery level is unknown.
    if (incident.power.batteryPercent)
        record.setValue(QStringLiteral("batteryPercent"), qint64(*incident.power.batteryPercent));
    record.setValue(QStringLiteral("powerSource"),
                    incident.power.isOnACPower ? QStringLiteral("ac") : QStringLiteral("battery"));
    if (const auto location = m_locations.find(incident.id); location != m_locations.end()) {
        const CoarseLocation& coarse = location->second;
        // The timestamp is when this record is built, not when the location was found.
        record.setValue(QStringLiteral("location"),
                        platform::CloudLocation{coarse.latitude, coarse.longitude, 0, coarse.accuracy, -1,
                                                m_clock.now()});
    }
    return record;
}

CloudRecord CloudKitUploader::evidenceRecord(const EvidenceInfo& evidence)
{
    CloudRecord record =
        evidenceRecordStart(evidence.incident, evidence.kind, evidence.capturedAt, evidence.faceDetected);
    record.setValue(QStringLiteral("asset"), platform::CloudAsset{evidence.fileURL.toLocalFile()});
    if (evidence.alert)
        record.setValue(QStringLiteral("alert"), qint64(1));
    return record;
}

CloudRecord CloudKitUploader::noticeRecord(const IncidentInfo& incident) const
{
    CloudRecord record =
        evidenceRecordStart(incident, CloudKitSchema::EvidenceKind::notice, m_clock.now(), false);
    record.setValue(QStringLiteral("alert"), qint64(1));
    return record;
}

} // namespace vellomar
