#include "alarm/incident/IncidentCoordinator.h"

#include "alarm/IncidentSummary.h"
#include "platform/Logger.h"
#include "remote/AlertFrequency.h"
#include "remote/AlertThrottle.h"

#include <QCoreApplication>
#include <QDir>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

namespace vellomar {

namespace {

const platform::Logger log(QStringLiteral("incident"));

constexpr CapturePolicy incidentPolicy{5.0, 2.5, 0.15};
// How long a usable camera has to make a photo alert before the photo-less alert goes out.
constexpr double photoAlertGrace = 10;
constexpr double locationTimeout = 10;
const QString unnamedDevice = QStringLiteral("Computer");

// Names of the staged photos: the capture time in whole milliseconds, so the files of one
// incident sort in capture order and a still and its crop share the number.
QString photoFileName(const QDateTime& capturedAt, CloudKitSchema::EvidenceKind kind)
{
    return QStringLiteral("%1-%2.jpg")
        .arg(capturedAt.toMSecsSinceEpoch())
        .arg(CloudKitSchema::rawValue(kind));
}

// Off the main thread: a slow disk must not hold up the lock screen or the uploads.
QFuture<std::optional<FileError>> stagePhoto(const EvidenceStore& store, const QString& id,
                                             const QString& fileName, const QByteArray& jpeg)
{
    return QtConcurrent::run([store, id, fileName, jpeg] { return store.stage(id, fileName, jpeg); });
}

// Stages one photo and uploads it; false when staging failed (logged).
QCoro::Task<bool> stageAndUpload(EvidenceStore store, IncidentUploader& uploader, QByteArray jpeg,
                                 EvidenceInfo evidence)
{
    const QString fileName = photoFileName(evidence.capturedAt, evidence.kind);
    // Awaited outside the condition: GCC 12 destroys temporaries of a co_await in a condition twice.
    const std::optional<FileError> failure = co_await stagePhoto(store, evidence.incident.id, fileName, jpeg);
    if (failure) {
        log.error("could not stage evidence: %s", failure->description);
        co_return false;
    }
    evidence.fileURL =
        QUrl::fromLocalFile(QDir(*store.incidentFolder(evidence.incident.id)).filePath(fileName));
    co_await uploader.upload(std::move(evidence));
    co_return true;
}

QCoro::Task<> alertWithoutPhotoAfter(double delay, IncidentInfo incident, platform::Clock& clock,
                                     IncidentUploader& uploader, platform::TaskHandle lifetime)
{
    if (delay > 0)
        co_await clock.sleep(delay, lifetime);
    if (lifetime.isCancelled())
        co_return;
    co_await uploader.alertWithoutPhoto(std::move(incident));
}

QCoro::Task<> attachLocation(const LocationProvider& locator, IncidentInfo incident,
                             IncidentUploader& uploader)
{
    const auto location = co_await locator.coarseLocation(locationTimeout);
    if (location)
        co_await uploader.addLocation(*location, std::move(incident));
}

IncidentSummary summaryOf(const IncidentInfo& incident)
{
    return IncidentSummary{incident.id, rawValue(incident.trigger), incident.triggeredAt,
                           incident.power.batteryPercent, incident.power.isOnACPower};
}

// What the capture callbacks of one incident keep alive, on the capture thread, for as long as
// the capture service holds them.
struct IncidentStills {
    IncidentStills(IncidentInfo incident, AlertFrequency frequency, EvidenceStore store,
                   IncidentUploader& uploader)
        : incident(std::move(incident)), throttle(AlertThrottle(frequency)), store(std::move(store)),
          uploader(uploader)
    {
    }

    IncidentInfo incident;
    LockedAlertThrottle throttle;
    EvidenceStore store;
    IncidentUploader& uploader;
};

} // namespace

IncidentCoordinator::IncidentCoordinator(std::unique_ptr<CaptureService> capture, EvidenceStore store,
                                         IncidentUploader& uploader, FacePositions& facePositions,
                                         std::unique_ptr<LockScreen> kiosk,
                                         std::unique_ptr<LocationProvider> locator, Platform platform)
    : m_capture(std::move(capture)), m_store(std::move(store)), m_uploader(uploader),
      m_facePositions(facePositions), m_kiosk(std::move(kiosk)), m_locator(std::move(locator)),
      m_platform(platform)
{
}

IncidentCoordinator::~IncidentCoordinator()
{
    m_lifetime.cancel();
}

IncidentInfo IncidentCoordinator::newIncident(TriggerKind trigger) const
{
    return IncidentInfo{QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), trigger,
                        m_platform.clock.now(),
                        m_platform.computerName.localizedName().value_or(unnamedDevice),
                        PowerStatus::current(m_platform.powerSources)};
}

void IncidentCoordinator::start(TriggerKind trigger)
{
    if (m_current)
        return;

    const IncidentInfo incident = newIncident(trigger);
    m_current = incident;
    m_facePositions.setFaces({});

    // The incident goes on without its summary; its photos still find their folder.
    m_platform.recordWriter.dispatch(
        [store = m_store, summary = summaryOf(incident)] { store.save(summary); });
    log.notice("incident %s started by %s", incident.id, rawValue(trigger));

    auto stills = std::make_shared<IncidentStills>(incident, alertFrequencySetting(m_platform.defaults),
                                                   m_store, m_uploader);

    m_uploader.begin(incident);

    QPointer<FacePositions> facePositions = &m_facePositions;
    const auto refused = m_capture->start(
        incidentPolicy,
        [facePositions](const std::vector<QRectF>& faces) {
            QMetaObject::invokeMethod(
                facePositions.data(),
                [facePositions, faces] {
                    if (facePositions)
                        facePositions->update(faces);
                },
                Qt::QueuedConnection);
        },
        [stills](const CapturedStill& still) {
            // Decided before staging: a still that then fails to stage still counts as alerted.
            const bool alert = stills->throttle.shouldAlert(still);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [stills, still, alert] {
                    IncidentCoordinator::handleStill(still, alert, stills->incident, stills->store,
                                                     stills->uploader);
                },
                Qt::QueuedConnection);
        });
    if (refused)
        log.error("capture not started: camera permission missing");

    const bool cameraUsable = m_capture->hasCamera() && m_platform.cameras.authorizationStatus() ==
                                                            platform::CameraAuthorization::authorized;
    alertWithoutPhotoAfter(cameraUsable ? photoAlertGrace : 0, incident, m_platform.clock, m_uploader,
                           m_lifetime);

    m_kiosk->show();

    attachLocation(*m_locator, incident, m_uploader);
}

void IncidentCoordinator::recordBeforeTheEnd(TriggerKind trigger)
{
    // The running incident's summary may still wait in the record writer's queue.
    const IncidentInfo incident = m_current ? *m_current : newIncident(trigger);
    if (const auto failure = m_store.save(summaryOf(incident)))
        log.error("incident %s not recorded: %s", incident.id, failure->description);
    else
        log.notice("incident %s recorded by %s before the end", incident.id, rawValue(incident.trigger));
}

void IncidentCoordinator::stop()
{
    if (!m_current)
        return;
    m_kiosk->hide();
    m_capture->stop();
    m_facePositions.setFaces({});
    log.notice("incident %s stopped", m_current->id);
    m_current.reset();
}

QCoro::Task<> IncidentCoordinator::handleStill(CapturedStill still, bool alert, IncidentInfo incident,
                                               EvidenceStore store, IncidentUploader& uploader)
{
    const double secondsAfterTrigger = double(incident.triggeredAt.msecsTo(still.capturedAt)) / 1000.0;
    log.notice("still captured %.*fs after trigger, face: %{bool}d, alert: %{bool}d", 2, secondsAfterTrigger,
               still.faceDetected, alert);

    const EvidenceInfo stillEvidence{
        incident, CloudKitSchema::EvidenceKind::still, QUrl(), still.capturedAt, still.faceDetected, alert};
    const bool stillStaged = co_await stageAndUpload(store, uploader, still.jpeg, stillEvidence);
    if (!stillStaged)
        co_return;

    // Only the still carries the alert decision; a crop always shows a face.
    if (still.faceCropJPEG) {
        const EvidenceInfo cropEvidence{
            incident, CloudKitSchema::EvidenceKind::crop, QUrl(), still.capturedAt, true, false};
        co_await stageAndUpload(store, uploader, *still.faceCropJPEG, cropEvidence);
    }
}

} // namespace vellomar
