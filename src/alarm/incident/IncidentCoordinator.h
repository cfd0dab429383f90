#pragma once

#include "alarm/CaptureService.h"
#include "alarm/EvidenceStore.h"
#include "alarm/FacePositions.h"
#include "alarm/IncidentRunner.h"
#include "alarm/LocationProvider.h"
#include "alarm/LockScreen.h"
#include "platform/CameraDevices.h"
#include "platform/Clock.h"
#include "platform/ComputerName.h"
#include "platform/PowerSources.h"
#include "platform/UserDefaults.h"
#include "remote/IncidentInfo.h"
#include "remote/IncidentUploader.h"

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace vellomar {

// Runs the incident that follows an expired grace period: gives it an identity and a summary on
// disk, begins its upload, photographs whoever is at the machine and stages and uploads every
// still and face crop, arranges a photo-less alert, covers every screen and attaches a coarse
// location. One incident at a time; start and stop on the main thread.
//
// What an incident starts (the first upload, the photo-less alert, the location request, the
// staging of each still) keeps the incident's own values and runs to its end: stop cancels none
// of it, and none of it reaches back into the coordinator. Only destroying the coordinator ends
// what still waits: the photo-less alert and the location request.
class IncidentCoordinator final : public IncidentRunner {
public:
    struct Platform {
        platform::Clock& clock;
        platform::UserDefaults& defaults;
        platform::PowerSources& powerSources;
        platform::CameraDevices& cameras;
        platform::ComputerName& computerName;
        // The incident's summary is written there, so a slow disk never delays the lock screen.
        platform::SerialQueue& recordWriter;
    };

    // The uploader and the face positions are shared with others and outlive the coordinator.
    IncidentCoordinator(std::unique_ptr<CaptureService> capture, EvidenceStore store,
                        IncidentUploader& uploader, FacePositions& facePositions,
                        std::unique_ptr<LockScreen> kiosk, std::unique_ptr<LocationProvider> locator,
                        Platform platform);
    ~IncidentCoordinator() override;

    void start(TriggerKind trigger) override;
    void stop() override;
    void recordBeforeTheEnd(TriggerKind trigger) override;

    const std::optional<IncidentInfo>& current() const { return m_current; }
    // The permission checker asks it whether there is a camera.
    const CaptureService& capture() const { return *m_capture; }

    // Stages one still in the incident's folder and uploads it, then does the same with its face
    // crop. Failures are logged and end the run; nobody is told.
    static QCoro::Task<> handleStill(CapturedStill still, bool alert, IncidentInfo incident,
                                     EvidenceStore store, IncidentUploader& uploader);

private:
    IncidentInfo newIncident(TriggerKind trigger) const;

    std::unique_ptr<CaptureService> m_capture;
    EvidenceStore m_store;
    IncidentUploader& m_uploader;
    FacePositions& m_facePositions;
    std::unique_ptr<LockScreen> m_kiosk;
    std::unique_ptr<LocationProvider> m_locator;
    Platform m_platform;
    std::optional<IncidentInfo> m_current;
    // Cancelled when the coordinator goes.
    platform::TaskHandle m_lifetime;
};

} // namespace vellomar
