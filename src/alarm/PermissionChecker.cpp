/*
 * Checks each grant the alarm needs through the injected probes, publishes the results as
 * properties that notify on change, and opens the system prompt or the help page so the owner can
 * grant one. The public coroutines hand off to static ones that hold a QPointer. A checker
 * destroyed while an answer is awaited is therefore noticed after each await, and the step stops
 * there without touching it.
 */
#include "alarm/PermissionChecker.h"

namespace vellomar {

using platform::CameraAuthorization;
using platform::LocationAuthorizationStatus;

PermissionChecker::PermissionChecker(Probes probes, PermissionHelpPage helpPage, QObject* parent)
    : QObject(parent), m_probes(std::move(probes)), m_helpPage(std::move(helpPage))
{
}

QCoro::Task<PermissionSet> PermissionChecker::refresh()
{
    // Passing this as a QPointer lets the coroutine outlive the checker, because the pointer reads
    // null once the QObject is destroyed.
    return runRefresh(this);
}

// Every answer is stored before it is tested: the compiler mishandles an await inside a condition.
QCoro::Task<PermissionSet> PermissionChecker::runRefresh(QPointer<PermissionChecker> self)
{
    PermissionSet missing;
    // This reference is used only before the first await; later steps reach the probes through
    // self after checking it.
    const Probes& probes = self->m_probes;

    const bool hasCamera = probes.hasCamera();
    // Published before any await, so it stands even when the rest of the refresh is abandoned.
    self->setHasCamera(hasCamera);
    // A machine without a camera never misses the camera permission.
    if (hasCamera && probes.cameras.authorizationStatus() != CameraAuthorization::authorized)
        missing.insert(Permission::camera);
    if (!probes.input.canListenToInput())
        missing.insert(Permission::inputMonitoring);
    if (!probes.input.canGrabInput())
        missing.insert(Permission::accessibility);

    const DisarmAuthenticator::Method method = co_await probes.availableMethod();
    if (!self)
        co_return missing;
    self->setUnlockMethod(method);
    // A password alone is enough to disarm.
    if (method == DisarmAuthenticator::Method::none)
        missing.insert(Permission::touchID);

    const LocationAuthorizationStatus location = co_await self->m_probes.location.authorizationStatus();
    if (!self)
        co_return missing;
    if (location != LocationAuthorizationStatus::authorizedAlways)
        missing.insert(Permission::location);

    const bool iCloud = co_await self->iCloudAvailable();
    if (!self)
        co_return missing;
    if (!iCloud)
        missing.insert(Permission::iCloud);

    // For example, no camera, both input grants present, method none, location not
    // authorizedAlways and iCloud available publish {touchID, location}. missing is set before
    // hasChecked, so a listener woken by hasCheckedChanged already reads the new set.
    self->setMissing(missing);
    self->setHasChecked(true);
    co_return missing;
}

QCoro::Task<> PermissionChecker::request(Permission permission)
{
    return runRequest(this, permission);
}

QCoro::Task<> PermissionChecker::runRequest(QPointer<PermissionChecker> self, Permission permission)
{
    const Probes& probes = self->m_probes;
    switch (permission) {
    case Permission::camera:
        // The desktop has no camera prompt: the help page tells how to get at the device.
        self->openSettings(permission);
        break;
    case Permission::inputMonitoring:
        // When the grant is already there, nothing opens.
        if (!probes.input.canListenToInput())
            self->openSettings(permission);
        break;
    case Permission::accessibility:
        if (!probes.input.canGrabInput())
            self->openSettings(permission);
        break;
    case Permission::location: {
        const LocationAuthorizationStatus status = co_await probes.location.authorizationStatus();
        if (!self)
            co_return;
        // Only a service that has never been asked can still ask the owner; nothing waits for
        // the answer, the panel's next refresh shows it.
        if (status == LocationAuthorizationStatus::notDetermined)
            self->m_probes.location.requestWhenInUseAuthorization();
        else
            self->openSettings(permission);
        break;
    }
    case Permission::touchID:
    case Permission::iCloud:
        self->openSettings(permission);
        break;
    }
}

QCoro::Task<bool> PermissionChecker::iCloudAvailable()
{
    return accountIsAvailable(&m_probes.cloudDatabase);
}

QCoro::Task<bool> PermissionChecker::accountIsAvailable(platform::CloudDatabase* database)
{
    const platform::CloudResult<platform::CloudAccountStatus> status = co_await database->accountStatus();
    // A failed status query counts as unavailable, so an error marks iCloud missing.
    co_return status.isOk() && status.value() == platform::CloudAccountStatus::available;
}

void PermissionChecker::openSettings(Permission permission)
{
    const QString page = m_helpPage.install();
    // install answers empty when the page cannot be written, and then nothing opens.
    if (page.isEmpty())
        return;
    const QUrl url = permissionSettingsURL(permission, QUrl::fromLocalFile(page));
    if (!url.isValid())
        return;
    m_probes.urlOpener.openUrl(url);
}

void PermissionChecker::setMissing(const PermissionSet& missing)
{
    // Setting an equal set emits nothing, so a repeated refresh with unchanged results stays
    // silent.
    if (m_missing == missing)
        return;
    m_missing = missing;
    emit missingChanged();
}

void PermissionChecker::setHasChecked(bool hasChecked)
{
    if (m_hasChecked == hasChecked)
        return;
    m_hasChecked = hasChecked;
    emit hasCheckedChanged();
}

void PermissionChecker::setUnlockMethod(DisarmAuthenticator::Method method)
{
    if (m_unlockMethod == method)
        return;
    m_unlockMethod = method;
    emit unlockMethodChanged();
}

void PermissionChecker::setHasCamera(bool hasCamera)
{
    if (m_hasCamera == hasCamera)
        return;
    m_hasCamera = hasCamera;
    emit hasCameraChanged();
}

} // namespace vellomar
