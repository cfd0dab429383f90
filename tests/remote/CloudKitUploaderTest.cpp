/*
 * Tests CloudKitUploader, which turns incidents and evidence into CloudRecords, saves them through
 * a cloud database, retries failed saves and sends browser alerts through an optional
 * BrowserAlertSender. The fixture wires the uploader to a FakeCloudDatabase that keeps each saved
 * batch and can inject errors or hold answers. It also uses a ManualClock whose advance fires
 * retry timers, a LogCapture read by category, and a RecordingAlertSender that keeps each incident
 * sent. Tests call upload, alertWithoutPhoto, begin and addLocation, then read the batches, the
 * log and the sends to check record layout, when the incident record rides along, one alert per
 * incident, and the retry schedule.
 */
#include "remote/CloudKitUploader.h"
#include "support/FakeCloudDatabase.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace vellomar;
using platform::CloudAsset;
using platform::CloudErrorCode;
using platform::CloudLocation;
using platform::CloudRecord;
using platform::CloudReference;
using test::FakeCloudDatabase;

namespace {

// Counts the alerts the uploader sets off.
class RecordingAlertSender final : public BrowserAlertSender {
public:
    // Finishes without suspending, so sent is already filled when the call that set it off
    // returns.
    QCoro::Task<void> send(IncidentInfo incident) override
    {
        sent.push_back(incident);
        co_return;
    }
    std::vector<IncidentInfo> sent;
};

QStringList typesOf(const std::vector<CloudRecord>& batch)
{
    QStringList types;
    for (const CloudRecord& record : batch)
        types << record.recordType();
    return types;
}

// Stores the save's result in the caller's optional, which stays empty until the save and any
// retries end; the retry test shows it then holds an empty set after the last failure.
QCoro::Task<> saveIncidentRecord(CloudKitUploader* uploader, IncidentInfo incident,
                                 std::optional<QSet<QString>>* saved)
{
    std::vector<CloudRecord> batch{uploader->incidentRecord(incident)};
    *saved = co_await uploader->save(std::move(batch));
}

class CloudKitUploaderTest : public ::testing::Test {
protected:
    // The fixed default id makes every call name the same incident; triggeredAt is the clock's
    // time at the call, and PowerStatus{42, false} is what the incident record reports as a 42
    // percent battery source.
    IncidentInfo incident(const QString& id = QStringLiteral("0B7E1C2D-3A4F-4E5D-8C6B-7A8F9E0D1C2B")) const
    {
        return IncidentInfo{id, TriggerKind::power, clock.now(), QStringLiteral("Owner's Laptop"),
                            PowerStatus{42, false}};
    }

    EvidenceInfo evidence(bool alert, bool faceDetected = false) const
    {
        return EvidenceInfo{incident(),
                            CloudKitSchema::EvidenceKind::still,
                            QUrl::fromLocalFile(QStringLiteral("/tmp/evidence/still-1.jpg")),
                            clock.now(),
                            faceDetected,
                            alert};
    }

    QStringList uploadLog() const { return logs.messages(QStringLiteral("upload")); }

    test::LogCapture logs;
    test::ManualClock clock;
    FakeCloudDatabase database;
    RecordingAlertSender webPush;
    // Declared last so the database, clock and sender it refers to are built before it and
    // destroyed after it.
    CloudKitUploader uploader{database, clock, &webPush};
};

TEST_F(CloudKitUploaderTest, incidentRecordHoldsItsKeysInOrderAndOmitsWhatIsUnknown)
{
    struct Case {
        PowerStatus power;
        QStringList keys;
        QString powerSource;
    };
    // An unknown battery percentage drops the batteryPercent key, while the remaining keys keep
    // their order; the boolean picks powerSource "ac" when true and "battery" when false.
    const Case cases[] = {
        {{42, false},
         {"triggeredAt", "triggerType", "deviceName", "batteryPercent", "powerSource"},
         QStringLiteral("battery")},
        {{std::nullopt, true},
         {"triggeredAt", "triggerType", "deviceName", "powerSource"},
         QStringLiteral("ac")},
    };
    for (const Case& c : cases) {
        IncidentInfo info = incident();
        info.power = c.power;
        const CloudRecord record = uploader.incidentRecord(info);
        EXPECT_EQ(record.recordType(), QStringLiteral("Incident"));
        EXPECT_EQ(record.recordName(), info.id);
        EXPECT_EQ(record.keys(), c.keys);
        EXPECT_EQ(record.valueAs<QDateTime>(QStringLiteral("triggeredAt")), info.triggeredAt);
        EXPECT_EQ(record.valueAs<QString>(QStringLiteral("triggerType")), QStringLiteral("power"));
        EXPECT_EQ(record.valueAs<QString>(QStringLiteral("deviceName")), info.deviceName);
        EXPECT_EQ(record.valueAs<QString>(QStringLiteral("powerSource")), c.powerSource);
        if (c.power.batteryPercent) {
            EXPECT_EQ(record.valueAs<qint64>(QStringLiteral("batteryPercent")), 42);
        }
    }
}

TEST_F(CloudKitUploaderTest, evidenceRecordSetsAlertOnlyWhenTrue)
{
    const QStringList common{"incident",    "incidentID",  "kind",         "capturedAt",
                             "triggeredAt", "triggerType", "faceDetected", "asset"};
    // Every combination of alert and face: faceDetected is always stored as 0 or 1, while the
    // alert key is added only for true.
    for (const bool alert : {false, true}) {
        for (const bool face : {false, true}) {
            const EvidenceInfo item = evidence(alert, face);
            const CloudRecord record = CloudKitUploader::evidenceRecord(item);
            SCOPED_TRACE(testing::Message() << "alert " << alert << " face " << face);
            EXPECT_EQ(record.recordType(), QStringLiteral("Evidence"));
            // Record names take an uppercase UUID form.
            EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$"))
                            .match(record.recordName())
                            .hasMatch())
                << record.recordName().toStdString();
            EXPECT_EQ(record.keys(), alert ? common + QStringList{"alert"} : common);
            EXPECT_EQ(record.valueAs<CloudReference>(QStringLiteral("incident")),
                      CloudReference{item.incident.id});
            EXPECT_EQ(record.valueAs<QString>(QStringLiteral("incidentID")), item.incident.id);
            EXPECT_EQ(record.valueAs<QString>(QStringLiteral("kind")), QStringLiteral("still"));
            EXPECT_EQ(record.valueAs<QString>(QStringLiteral("triggerType")), QStringLiteral("power"));
            EXPECT_EQ(record.valueAs<qint64>(QStringLiteral("faceDetected")), face ? 1 : 0);
            EXPECT_EQ(record.valueAs<CloudAsset>(QStringLiteral("asset")),
                      CloudAsset{QStringLiteral("/tmp/evidence/still-1.jpg")});
            if (alert) {
                EXPECT_EQ(record.valueAs<qint64>(QStringLiteral("alert")), 1);
            }
        }
    }
    // Two records built from the same evidence get different names, so a name does not follow from
    // the evidence.
    EXPECT_NE(CloudKitUploader::evidenceRecord(evidence(false)).recordName(),
              CloudKitUploader::evidenceRecord(evidence(false)).recordName());
}

TEST_F(CloudKitUploaderTest, batchCarriesTheIncidentRecordFirstUntilItsNameComesBack)
{
    // Trace: the first upload's batch fails with notAuthenticated, which is not retried, so the
    // second upload again leads with the Incident record. That save succeeds and returns its name,
    // so the third batch holds only Evidence. None of the three asks for an alert, so the sender
    // stays empty.
    database.saveErrors.push_back(FakeCloudDatabase::error(CloudErrorCode::notAuthenticated));
    uploader.upload(evidence(false));
    uploader.upload(evidence(false));
    uploader.upload(evidence(false));
    ASSERT_EQ(database.savedBatches.size(), 3u);
    EXPECT_EQ(typesOf(database.savedBatches[0]), (QStringList{"Incident", "Evidence"})); // failed
    EXPECT_EQ(typesOf(database.savedBatches[1]), (QStringList{"Incident", "Evidence"})); // saved it
    EXPECT_EQ(typesOf(database.savedBatches[2]), (QStringList{"Evidence"}));
    EXPECT_TRUE(webPush.sent.empty());
}

TEST_F(CloudKitUploaderTest, savedPhotoLogsItsLatencyAndAlertsOnlyWhenAsked)
{
    IncidentInfo info = incident();
    EvidenceInfo item = evidence(true);
    // triggeredAt 3456 ms before now is logged as 3.46s; both uploads log the latency, but only
    // the first, with alert set, reaches the sender.
    item.incident.triggeredAt = clock.now().addMSecs(-3456);
    uploader.upload(item);
    item.alert = false;
    uploader.upload(item);
    EXPECT_EQ(uploadLog(), (QStringList{"still in your cloud 3.46s after trigger",
                                        "still in your cloud 3.46s after trigger"}));
    ASSERT_EQ(webPush.sent.size(), 1u);
    EXPECT_EQ(webPush.sent[0], item.incident);

    // The incident has alerted: no photo-less alert follows.
    logs.clear();
    uploader.alertWithoutPhoto(item.incident);
    EXPECT_TRUE(uploadLog().isEmpty());
    EXPECT_EQ(database.savedBatches.size(), 2u);
    EXPECT_EQ(webPush.sent.size(), 1u);
}

TEST_F(CloudKitUploaderTest, failedEvidenceRecordIsLoggedAndNeitherAlertsNorMarksTheIncident)
{
    // Holding calls lets the test read the evidence record's generated name from the pending batch
    // and attach a per-record error to it before the database answers.
    database.holdCalls = true;
    uploader.upload(evidence(true));
    const QString evidenceName = database.savedBatches.at(0).at(1).recordName();
    database.recordErrors.emplace(evidenceName, FakeCloudDatabase::error(CloudErrorCode::assetFileNotFound));
    database.releaseCalls();

    EXPECT_EQ(logs.messages(QStringLiteral("upload"), platform::LogLevel::error),
              QStringList{QStringLiteral("save %1 failed: fake error 16").arg(evidenceName)});
    // The only upload line is that error: the failed evidence record logs no latency, and although
    // alert was true nothing is sent.
    EXPECT_EQ(uploadLog().size(), 1); // no latency line
    EXPECT_TRUE(webPush.sent.empty());
    EXPECT_TRUE(database.records.contains(incident().id));

    // The incident was saved by that batch, and has not alerted yet.
    uploader.alertWithoutPhoto(incident());
    ASSERT_EQ(database.savedBatches.size(), 2u);
    EXPECT_EQ(typesOf(database.savedBatches[1]), QStringList{"Evidence"});
    EXPECT_EQ(webPush.sent.size(), 1u);
}

TEST_F(CloudKitUploaderTest, photoLessAlertGoesOutOnceWithANoticeRecord)
{
    uploader.alertWithoutPhoto(incident());
    // The second call for the same incident does nothing: one log line, one send and one batch.
    uploader.alertWithoutPhoto(incident());
    EXPECT_EQ(uploadLog(), QStringList{"no photo in your cloud yet: alerting without one"});
    EXPECT_EQ(webPush.sent.size(), 1u);
    ASSERT_EQ(database.savedBatches.size(), 1u);
    const std::vector<CloudRecord>& batch = database.savedBatches[0];
    ASSERT_EQ(typesOf(batch), (QStringList{"Incident", "Evidence"}));
    const CloudRecord& notice = batch[1];
    // A notice has the evidence keys without asset; its kind is notice, capturedAt is the current
    // time, faceDetected is 0 and alert is 1.
    EXPECT_EQ(notice.keys(), (QStringList{"incident", "incidentID", "kind", "capturedAt", "triggeredAt",
                                          "triggerType", "faceDetected", "alert"}));
    EXPECT_EQ(notice.valueAs<QString>(QStringLiteral("kind")), QStringLiteral("notice"));
    EXPECT_EQ(notice.valueAs<QDateTime>(QStringLiteral("capturedAt")), clock.now());
    EXPECT_EQ(notice.valueAs<qint64>(QStringLiteral("faceDetected")), 0);
    EXPECT_EQ(notice.valueAs<qint64>(QStringLiteral("alert")), 1);

    // The browsers are alerted before the notice is saved, whatever becomes of it.
    database.saveErrors.push_back(FakeCloudDatabase::error(CloudErrorCode::notAuthenticated));
    // A fresh id is needed, since the first incident has already alerted and would be ignored.
    uploader.alertWithoutPhoto(incident(QStringLiteral("7C1D2E3F-4A5B-4C6D-8E7F-9A0B1C2D3E4F")));
    EXPECT_EQ(webPush.sent.size(), 2u);
}

TEST_F(CloudKitUploaderTest, retryableFailureIsTriedThreeTimesWithOneAndTwoSecondWaits)
{
    // Three retryable errors: attempt 1 fails at once, attempt 2 runs exactly 1 s later and
    // attempt 3 exactly 2 s after that. A third attempt gets no further delay, so the save ends,
    // reports an empty set and leaves no timer. The 0.999 and 1.999 steps show that no attempt
    // comes early.
    for (int i = 0; i < 3; ++i)
        database.saveErrors.push_back(FakeCloudDatabase::error(CloudErrorCode::networkUnavailable));
    std::optional<QSet<QString>> saved;
    saveIncidentRecord(&uploader, incident(), &saved);

    EXPECT_EQ(database.savedBatches.size(), 1u);
    clock.advance(0.999);
    EXPECT_EQ(database.savedBatches.size(), 1u);
    clock.advance(0.001);
    EXPECT_EQ(database.savedBatches.size(), 2u);
    clock.advance(1.999);
    EXPECT_EQ(database.savedBatches.size(), 2u);
    clock.advance(0.001);
    EXPECT_EQ(database.savedBatches.size(), 3u);
    ASSERT_TRUE(saved.has_value());
    EXPECT_TRUE(saved->isEmpty());
    EXPECT_EQ(uploadLog(),
              (QStringList{"upload attempt 1 failed, retrying in 1.000000s",
                           "upload attempt 2 failed, retrying in 2.000000s", "upload failed: fake error 3"}));
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(CloudKitUploaderTest, retryDelayFollowsTheCodeTheAttemptAndTheServersSuggestion)
{
    struct Case {
        CloudErrorCode code;
        std::optional<double> suggested;
        int attempt;
        std::optional<double> delay;
    };
    // Without a suggestion, retryable codes wait 1 s after attempt 1 and 2 s after attempt 2. A
    // server suggestion is used as given, however small or large. Attempt 3 never retries, and the
    // other codes, including a bare value with no name, give no delay at all.
    const Case cases[] = {
        {CloudErrorCode::networkUnavailable, {}, 1, 1.0},
        {CloudErrorCode::networkFailure, {}, 2, 2.0},
        {CloudErrorCode::serviceUnavailable, {}, 1, 1.0},
        {CloudErrorCode::requestRateLimited, 30.0, 1, 30.0},
        {CloudErrorCode::zoneBusy, 0.25, 2, 0.25},
        {CloudErrorCode::zoneBusy, 600.0, 1, 600.0}, // no upper bound
        {CloudErrorCode::networkFailure, 5.0, 3, std::nullopt},
        {CloudErrorCode::notAuthenticated, 5.0, 1, std::nullopt},
        {CloudErrorCode::internalError, {}, 1, std::nullopt},
        {CloudErrorCode(5), {}, 1, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CloudKitUploader::retryDelay(FakeCloudDatabase::error(c.code, c.suggested), c.attempt),
                  c.delay)
            << int(c.code) << " attempt " << c.attempt;
    }
}

TEST_F(CloudKitUploaderTest, serverSuggestedDelayIsWaitedAndOtherErrorsEndAtOnce)
{
    // A suggested 30 s is waited in full, with no retry at 29.9 s and one at 30 s; the alert goes
    // out once that retry saves, and the log prints the delay with six decimals.
    database.saveErrors.push_back(FakeCloudDatabase::error(CloudErrorCode::requestRateLimited, 30.0));
    uploader.upload(evidence(true));
    clock.advance(29.9);
    EXPECT_EQ(database.savedBatches.size(), 1u);
    clock.advance(0.1);
    EXPECT_EQ(database.savedBatches.size(), 2u);
    EXPECT_EQ(webPush.sent.size(), 1u);
    EXPECT_EQ(uploadLog().first(), QStringLiteral("upload attempt 1 failed, retrying in 30.000000s"));

    // Codes that are not retried make one attempt, leave no timer and log a single failure line
    // carrying the error code's number.
    for (const CloudErrorCode code : {CloudErrorCode::notAuthenticated, CloudErrorCode::internalError}) {
        logs.clear();
        database.saveErrors.push_back(FakeCloudDatabase::error(code));
        const std::size_t before = database.savedBatches.size();
        uploader.upload(evidence(true));
        EXPECT_EQ(database.savedBatches.size(), before + 1);
        EXPECT_EQ(clock.pendingTimers(), 0u);
        EXPECT_EQ(uploadLog(), QStringList{QStringLiteral("upload failed: fake error %1").arg(int(code))});
    }
    EXPECT_EQ(webPush.sent.size(), 1u);
}

TEST_F(CloudKitUploaderTest, locationWaitsForTheFirstSaveAndEntersEveryLaterIncidentRecord)
{
    // Holding calls keeps the first incident save unanswered, so addLocation must wait, and the
    // first batch carries no location.
    database.holdCalls = true;
    QCoro::Task<> begun = uploader.begin(incident());
    QCoro::Task<> located = uploader.addLocation(CoarseLocation{47.13, 8.5, 1000}, incident());
    EXPECT_EQ(database.savedBatches.size(), 1u);
    EXPECT_FALSE(database.savedBatches[0][0].value(QStringLiteral("location")));

    clock.advance(2);
    database.releaseCalls(); // the first save returns; the location save is sent and answered
    EXPECT_TRUE(begun.isReady());
    EXPECT_TRUE(located.isReady());
    ASSERT_EQ(database.savedBatches.size(), 2u);
    // The first, second and third coarse values land in the first, second and fourth fields, with
    // 0 and -1 filling the others; the timestamp is the clock's time when the location save was
    // built, 2 s after begin.
    const CloudLocation expected{47.13, 8.5, 0, 1000, -1, clock.now()};
    EXPECT_EQ(database.savedBatches[1][0].valueAs<CloudLocation>(QStringLiteral("location")), expected);
    EXPECT_EQ(uploadLog(), QStringList{"location added to incident"});

    // Every record built later carries it, with the time of its own building.
    clock.advance(5);
    // begin already saved the incident record, so this notice goes out without one.
    uploader.alertWithoutPhoto(incident());
    EXPECT_EQ(typesOf(database.savedBatches[2]), QStringList{"Evidence"});
    EXPECT_EQ(
        uploader.incidentRecord(incident()).valueAs<CloudLocation>(QStringLiteral("location"))->timestamp,
        clock.now());
}

TEST_F(CloudKitUploaderTest, locationWithoutBeginSavesAtOnceAndLogsEvenWhenTheSaveFails)
{
    // Without begin, addLocation saves an incident record with the location at once; that save
    // fails and logs, yet the location line is still logged after it.
    database.saveErrors.push_back(FakeCloudDatabase::error(CloudErrorCode::notAuthenticated));
    uploader.addLocation(CoarseLocation{-33.87, 151.21, 2400}, incident());
    ASSERT_EQ(database.savedBatches.size(), 1u);
    EXPECT_TRUE(database.savedBatches[0][0].value(QStringLiteral("location")));
    EXPECT_EQ(uploadLog(), (QStringList{"upload failed: fake error 9", "location added to incident"}));

    // The location save does not count as the incident's save.
    uploader.upload(evidence(false));
    EXPECT_EQ(typesOf(database.savedBatches[1]), (QStringList{"Incident", "Evidence"}));
}

TEST_F(CloudKitUploaderTest, withoutASenderOnlyTheBrowsersGoUnalerted)
{
    // The same calls with and without a sender: the same records and logs, and the same
    // incidents count as alerted; only the sender hears of them.
    FakeCloudDatabase databaseWithoutPush;
    CloudKitUploader withoutPush{databaseWithoutPush, clock, nullptr};
    const IncidentInfo second = incident(QStringLiteral("7C1D2E3F-4A5B-4C6D-8E7F-9A0B1C2D3E4F"));
    // For each uploader, the alerting upload sends for the first incident, the photo-less alert
    // for it is skipped, and the second incident's two photo-less alerts yield one notice. Only
    // the first uploader has a sender, so there are two sends in all, while the log line appears
    // once per uploader.
    for (CloudKitUploader* each : {&uploader, &withoutPush}) {
        each->upload(evidence(true));
        each->alertWithoutPhoto(incident()); // its photo has alerted already
        each->alertWithoutPhoto(second);
        each->alertWithoutPhoto(second);
    }
    EXPECT_EQ(webPush.sent.size(), 2u);
    ASSERT_EQ(database.savedBatches.size(), 2u);
    ASSERT_EQ(databaseWithoutPush.savedBatches.size(), 2u);
    for (size_t i = 0; i < 2; ++i)
        EXPECT_EQ(typesOf(databaseWithoutPush.savedBatches[i]), typesOf(database.savedBatches[i])) << i;
    const QStringList messages = uploadLog();
    EXPECT_EQ(messages.count(QStringLiteral("no photo in your cloud yet: alerting without one")), 2);
}

} // namespace
