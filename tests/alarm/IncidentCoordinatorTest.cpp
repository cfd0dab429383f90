#include "alarm/incident/IncidentCoordinator.h"
#include "support/FakeCamera.h"
#include "support/FakeComputerName.h"
#include "support/FakeDesktop.h"
#include "support/FakeIncidentUploader.h"
#include "support/FakeLocationSource.h"
#include "support/FakeLockScreen.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/ManualQueue.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QUuid>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace vellomar;
using platform::CameraAuthorization;
using Kind = CloudKitSchema::EvidenceKind;

namespace {

const QRectF centredFace(0.4, 0.4, 0.2, 0.2);

// Runs the event loop until `done` holds (staging runs on the thread pool); false after 5 s.
bool waitUntil(const std::function<bool()>& done)
{
    QDeadlineTimer deadline(5000);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

// The coordinator with a real capture service over a fake camera whose queue and clock move
// only when the test says so, a recording uploader and lock screen, and a temporary root.
class IncidentCoordinatorTest : public ::testing::Test {
protected:
    IncidentCoordinatorTest() { build(folder.filePath(QStringLiteral("Evidence"))); }
    ~IncidentCoordinatorTest() override { settle(); }

    // Lets every still handler in flight run to its end, so none outlives the fakes it uses.
    void settle()
    {
        uploader.holdsUploads = false;
        uploader.releaseUploads();
        do {
            QThreadPool::globalInstance()->waitForDone();
            QCoreApplication::processEvents();
        } while (QThreadPool::globalInstance()->activeThreadCount() > 0);
    }

    void build(const QString& root)
    {
        cameras.builtIn = test::FakeCameraDevices::camera(QStringLiteral("Built-in"));
        cameras.defaultDevice = cameras.builtIn;
        cameras.builtInAndExternal = {*cameras.builtIn};
        power.current =
            platform::PowerSourcesSnapshot{QString::fromLatin1(platform::batteryPowerType),
                                           {{{QStringLiteral("Type"), QStringLiteral("InternalBattery")},
                                             {QStringLiteral("Current Capacity"), 42},
                                             {QStringLiteral("Max Capacity"), 100}}}};
        auto manualQueue = std::make_unique<test::ManualQueue>();
        queue = manualQueue.get();
        auto lockScreen = std::make_unique<test::FakeLockScreen>();
        kiosk = lockScreen.get();
        store = EvidenceStore(root);
        coordinator = std::make_unique<IncidentCoordinator>(
            std::make_unique<CaptureService>(CaptureService::Platform{cameras, session, faces, jpeg, clock},
                                             std::move(manualQueue)),
            *store, uploader, facePositions, std::move(lockScreen),
            std::make_unique<LocationProvider>(location, clock),
            IncidentCoordinator::Platform{clock, defaults, power, cameras, computerName, recordWriter});
    }

    void startIncident(TriggerKind trigger = TriggerKind::input)
    {
        coordinator->start(trigger);
        queue->runAll();
        recordWriter.runAll();
    }

    // One frame from the camera, seen with `faceInView` or without a face.
    void sendFrame(bool faceInView)
    {
        faces.faces = faceInView ? std::vector<QRectF>{centredFace} : std::vector<QRectF>{};
        session.deliver(test::makeFrame(64, 48));
        queue->runAll();
        QCoreApplication::processEvents();
    }

    // Frames every quarter second for `seconds`, no face in view.
    void runFramesWithoutFace(double seconds)
    {
        for (double elapsed = 0; elapsed < seconds; elapsed += 0.25) {
            sendFrame(false);
            clock.advance(0.25);
        }
    }

    QString incidentFolder() const { return QDir(store->root()).filePath(coordinator->current()->id); }

    QStringList incidentMessages() const { return logs.messages(QStringLiteral("incident")); }

    test::LogCapture logs;
    QTemporaryDir folder;
    test::ManualClock clock;
    platform::UserDefaults defaults{folder.filePath(QStringLiteral("defaults.json"))};
    test::FakePowerSources power;
    test::FakeCameraDevices cameras;
    test::FakeComputerName computerName;
    test::FakeCaptureSession session;
    test::FakeFaceDetector faces;
    test::FakeJpegEncoder jpeg;
    test::FakeLocationSource location{clock};
    FacePositions facePositions;
    test::FakeIncidentUploader uploader;
    std::optional<EvidenceStore> store;
    test::ManualQueue recordWriter;
    test::ManualQueue* queue = nullptr;
    test::FakeLockScreen* kiosk = nullptr;
    std::unique_ptr<IncidentCoordinator> coordinator;
};

TEST_F(IncidentCoordinatorTest, startGivesTheIncidentItsIdentitySummaryUploadCameraLockAndLocation)
{
    location.script = {{2, test::FakeLocationSource::fix(48.8566, 2.3522, 65)}};
    facePositions.setFaces({QPointF(0.5, 0.5)});
    startIncident(TriggerKind::power);

    ASSERT_TRUE(coordinator->current());
    const IncidentInfo incident = *coordinator->current();
    EXPECT_EQ(incident.id.size(), 36);
    EXPECT_EQ(incident.id, incident.id.toUpper());
    EXPECT_FALSE(QUuid::fromString(incident.id).isNull());
    EXPECT_EQ(incident.trigger, TriggerKind::power);
    EXPECT_EQ(incident.triggeredAt, clock.now());
    EXPECT_EQ(incident.deviceName, "Desk Laptop");
    EXPECT_EQ(incident.power, (PowerStatus{42, false}));

    const auto summaries = store->list();
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].id, incident.id);
    EXPECT_EQ(summaries[0].trigger, "power");
    EXPECT_EQ(summaries[0].triggeredAt, incident.triggeredAt);
    EXPECT_EQ(summaries[0].batteryPercent, 42);
    EXPECT_FALSE(summaries[0].onACPower);

    EXPECT_EQ(incidentMessages(), QStringList{"incident " + incident.id + " started by power"});
    EXPECT_EQ(uploader.begun, std::vector<IncidentInfo>{incident});
    EXPECT_TRUE(facePositions.faces().isEmpty());
    EXPECT_EQ(kiosk->calls, QStringList{"show"});
    EXPECT_TRUE(session.calls.contains("startRunning"));

    // Faces seen on the capture thread reach the shared positions on the main thread.
    sendFrame(true);
    EXPECT_EQ(facePositions.faces(), QList<QPointF>{QPointF(0, 0)});

    clock.advance(2);
    ASSERT_TRUE(waitUntil([&] { return !uploader.locations.empty(); }));
    EXPECT_EQ(uploader.locations[0].first, (CoarseLocation{48.86, 2.35, 1000}));
    EXPECT_EQ(uploader.locations[0].second, incident);
}

TEST_F(IncidentCoordinatorTest, theLockScreenComesUpBeforeTheSummaryReachesTheDisk)
{
    coordinator->start(TriggerKind::input);
    EXPECT_EQ(kiosk->calls, QStringList{"show"});
    EXPECT_TRUE(store->list().empty());
    recordWriter.runAll();
    EXPECT_EQ(store->list().size(), 1u);
}

// The process is about to end: the summary is on disk when the call returns, whether the
// incident was running (its summary perhaps still queued) or starts only now.
TEST_F(IncidentCoordinatorTest, recordingBeforeTheEndWritesTheSummaryAtOnce)
{
    coordinator->recordBeforeTheEnd(TriggerKind::wake);
    auto summaries = store->list();
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].trigger, "wake");
    EXPECT_EQ(summaries[0].triggeredAt, clock.now());
    EXPECT_EQ(summaries[0].batteryPercent, 42);
    EXPECT_FALSE(coordinator->current());
    EXPECT_TRUE(kiosk->calls.isEmpty());

    clock.advance(60);
    coordinator->start(TriggerKind::power);
    coordinator->recordBeforeTheEnd(TriggerKind::input);
    summaries = store->list();
    ASSERT_EQ(summaries.size(), 2u);
    EXPECT_EQ(summaries[0].id, coordinator->current()->id);
    EXPECT_EQ(summaries[0].trigger, "power");
    EXPECT_EQ(incidentMessages().last(),
              "incident " + coordinator->current()->id + " recorded by power before the end");
}

TEST_F(IncidentCoordinatorTest, withoutAComputerNameTheDeviceIsCalledComputer)
{
    computerName.name.reset();
    startIncident();
    EXPECT_EQ(coordinator->current()->deviceName, "Computer");
}

TEST_F(IncidentCoordinatorTest, aSecondStartAndAStopWithoutIncidentChangeNothing)
{
    coordinator->stop();
    EXPECT_TRUE(kiosk->calls.isEmpty());
    EXPECT_TRUE(session.calls.isEmpty());
    EXPECT_TRUE(logs.messages().isEmpty());

    startIncident();
    const IncidentInfo first = *coordinator->current();
    const QStringList sessionCalls = session.calls;
    clock.advance(1);
    startIncident(TriggerKind::wake);
    EXPECT_EQ(*coordinator->current(), first);
    EXPECT_EQ(store->list().size(), 1u);
    EXPECT_EQ(incidentMessages().size(), 1);
    EXPECT_EQ(uploader.begun.size(), 1u);
    EXPECT_EQ(kiosk->calls, QStringList{"show"});
    EXPECT_EQ(session.calls, sessionCalls);

    coordinator->stop();
    queue->runAll();
    EXPECT_FALSE(coordinator->current());
    EXPECT_EQ(kiosk->calls, (QStringList{"show", "hide"}));
    EXPECT_EQ(session.calls.last(), "stopRunning");
    EXPECT_EQ(incidentMessages().last(), "incident " + first.id + " stopped");
}

TEST_F(IncidentCoordinatorTest, thePhotolessAlertWaitsTenSecondsOnlyForAUsableAuthorizedCamera)
{
    struct Case {
        const char* name;
        CameraAuthorization authorization;
        bool hasCamera;
        double expectedDelay;
        QStringList expectedErrors;
    };
    const Case cases[] = {
        {"usable camera", CameraAuthorization::authorized, true, 10, {}},
        {"denied", CameraAuthorization::denied, true, 0, {"capture not started: camera permission missing"}},
        {"not asked yet",
         CameraAuthorization::notDetermined,
         true,
         0,
         {"capture not started: camera permission missing"}},
        {"no camera", CameraAuthorization::authorized, false, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logs.clear();
        uploader.photolessAlerts.clear();
        build(folder.filePath(QStringLiteral("Evidence")));
        cameras.authorization = c.authorization;
        if (!c.hasCamera) {
            cameras.builtIn.reset();
            cameras.defaultDevice.reset();
            cameras.builtInAndExternal.clear();
        }
        startIncident();
        EXPECT_EQ(logs.messages(QStringLiteral("incident"), platform::LogLevel::error), c.expectedErrors);
        if (c.expectedDelay > 0) {
            clock.advance(c.expectedDelay - 0.01);
            EXPECT_TRUE(uploader.photolessAlerts.empty());
            clock.advance(0.01);
        }
        ASSERT_EQ(uploader.photolessAlerts.size(), 1u);
        EXPECT_EQ(uploader.photolessAlerts[0], *coordinator->current());
    }
}

TEST_F(IncidentCoordinatorTest, aCoordinatorThatGoesEndsTheAlertAndTheLocationStillWaiting)
{
    location.script = {{5, test::FakeLocationSource::fix(48.8566, 2.3522, 65)}};
    startIncident();
    ASSERT_EQ(location.streamsRunning(), 1);
    coordinator.reset();
    EXPECT_EQ(location.streamsRunning(), 0);
    clock.advance(20);
    EXPECT_TRUE(uploader.photolessAlerts.empty());
    EXPECT_TRUE(uploader.locations.empty());
}

TEST_F(IncidentCoordinatorTest, eachIncidentThrottlesByTheFrequencySetAtItsStart)
{
    struct Case {
        std::optional<QString> stored;
        std::vector<bool> expectedAlerts; // stills at 2.5 s, then every 7.5 s, none with a face
    };
    const std::vector<bool> everyMinute{true, false, false, false, false, false, false, false, true, false};
    const Case cases[] = {
        {std::nullopt, everyMinute},
        {QStringLiteral(""), everyMinute},
        {QStringLiteral("EveryPhoto"), everyMinute},
        {QStringLiteral("sometimes"), everyMinute},
        {QStringLiteral("everyPhoto"), std::vector<bool>(10, true)},
        {QStringLiteral("once"), {true, false, false, false, false, false, false, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.value_or("absent").toStdString());
        uploader.uploads.clear();
        build(folder.filePath(QStringLiteral("Evidence")));
        if (c.stored)
            defaults.setString(QStringLiteral("alertFrequency"), *c.stored);
        else
            defaults.remove(QStringLiteral("alertFrequency"));
        startIncident();
        // Read once: a change during the incident does not count.
        defaults.setString(QStringLiteral("alertFrequency"), QStringLiteral("everyFiveMinutes"));
        runFramesWithoutFace(2.5 + 7.5 * 9 + 0.1);
        ASSERT_TRUE(waitUntil([&] { return uploader.uploads.size() == c.expectedAlerts.size(); }));
        // Stills are staged side by side, so their uploads may begin in any order.
        auto uploads = uploader.uploads;
        std::sort(uploads.begin(), uploads.end(),
                  [](const auto& a, const auto& b) { return a.evidence.capturedAt < b.evidence.capturedAt; });
        std::vector<bool> alerts;
        for (const auto& upload : uploads) {
            EXPECT_EQ(upload.evidence.kind, Kind::still); // no face, no crop
            alerts.push_back(upload.evidence.alert);
        }
        EXPECT_EQ(alerts, c.expectedAlerts);
        coordinator->stop();
    }
}

TEST_F(IncidentCoordinatorTest, aStillIsStagedAndUploadedBeforeItsCropWhichNeverAlerts)
{
    uploader.holdsUploads = true;
    startIncident();
    const IncidentInfo incident = *coordinator->current();
    clock.advance(1.234);
    const QDateTime capturedAt = clock.now();
    sendFrame(true);

    ASSERT_TRUE(waitUntil([&] { return uploader.uploads.size() == 1; }));
    const QString number = QString::number(capturedAt.toMSecsSinceEpoch());
    const QString stillFile = QDir(incidentFolder()).filePath(number + "-still.jpg");
    const QString cropFile = QDir(incidentFolder()).filePath(number + "-crop.jpg");
    EXPECT_EQ(uploader.uploads[0].evidence,
              (EvidenceInfo{incident, Kind::still, QUrl::fromLocalFile(stillFile), capturedAt, true, true}));
    EXPECT_EQ(uploader.uploads[0].fileContent, "jpeg 64x48");
    EXPECT_TRUE(incidentMessages().contains("still captured 1.23s after trigger, face: true, alert: true"));

    // The crop waits for the still's upload to return.
    QCoreApplication::processEvents();
    EXPECT_FALSE(QFileInfo::exists(cropFile));
    uploader.releaseUploads();
    ASSERT_TRUE(waitUntil([&] { return uploader.uploads.size() == 2; }));
    EXPECT_EQ(uploader.uploads[1].evidence,
              (EvidenceInfo{incident, Kind::crop, QUrl::fromLocalFile(cropFile), capturedAt, true, false}));
    EXPECT_TRUE(uploader.uploads[1].fileContent.startsWith("jpeg "));
    EXPECT_NE(uploader.uploads[1].fileContent, uploader.uploads[0].fileContent);
    EXPECT_EQ(QDir(incidentFolder()).entryList(QDir::Files, QDir::Name),
              (QStringList{number + "-crop.jpg", number + "-still.jpg", "incident.json"}));
}

TEST_F(IncidentCoordinatorTest, anUnwritableRootLosesEveryPhotoButNotTheIncident)
{
    QFile blocker(folder.filePath(QStringLiteral("not-a-folder")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    build(QDir(blocker.fileName()).filePath(QStringLiteral("Evidence")));

    startIncident();
    // The summary could not be saved, silently; the incident runs on.
    EXPECT_EQ(logs.messages(QStringLiteral("incident"), platform::LogLevel::error), QStringList{});
    EXPECT_EQ(kiosk->calls, QStringList{"show"});

    sendFrame(true);
    clock.advance(5);
    sendFrame(false);
    clock.advance(2.5);
    sendFrame(false);
    ASSERT_TRUE(waitUntil(
        [&] { return logs.messages(QStringLiteral("incident"), platform::LogLevel::error).size() == 2; }));
    for (const QString& error : logs.messages(QStringLiteral("incident"), platform::LogLevel::error))
        EXPECT_TRUE(error.startsWith("could not stage evidence: ")) << error.toStdString();
    QCoreApplication::processEvents();
    EXPECT_TRUE(uploader.uploads.empty());
}

TEST_F(IncidentCoordinatorTest, aStopDuringAnUploadLetsTheStillHandlerStageAndUploadItsCrop)
{
    uploader.holdsUploads = true;
    startIncident();
    const IncidentInfo incident = *coordinator->current();
    sendFrame(true);
    ASSERT_TRUE(waitUntil([&] { return uploader.uploads.size() == 1; }));

    coordinator->stop();
    queue->runAll();
    EXPECT_FALSE(kiosk->isShown);
    EXPECT_EQ(session.calls.last(), "stopRunning");
    // A new incident gets its own identity meanwhile.
    startIncident();
    EXPECT_NE(coordinator->current()->id, incident.id);

    uploader.releaseUploads();
    ASSERT_TRUE(waitUntil([&] { return uploader.uploads.size() == 2; }));
    EXPECT_EQ(uploader.uploads[1].evidence.kind, Kind::crop);
    EXPECT_EQ(uploader.uploads[1].evidence.incident, incident);
    EXPECT_FALSE(uploader.uploads[1].fileContent.isEmpty());
}

} // namespace
