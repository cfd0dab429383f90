#pragma once

#include "alarm/DisarmAuthenticator.h"
#include "alarm/Permission.h"
#include "alarm/PermissionHelpPage.h"
#include "platform/CameraDevices.h"
#include "platform/CloudDatabase.h"
#include "platform/InputAccess.h"
#include "platform/LocationSource.h"
#include "platform/UrlOpener.h"

#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include <functional>

namespace vellomar {

// Probes every grant the alarm depends on in one pass, keeps the missing ones observable for
// the panel and the arming step, and helps the owner grant one. Each property notifies only
// when its value changes. Main thread only.
class PermissionChecker : public QObject {
    Q_OBJECT
public:
    // What the checker asks. The capture service's hasCamera and the authenticator's
    // availableMethod are reached through callbacks: the composition root builds both later.
    struct Probes {
        std::function<bool()> hasCamera;
        platform::CameraDevices& cameras;
        platform::InputAccess& input;
        std::function<QCoro::Task<DisarmAuthenticator::Method>()> availableMethod;
        platform::LocationSource& location;
        platform::CloudDatabase& cloudDatabase;
        platform::UrlOpener& urlOpener;
    };

    PermissionChecker(Probes probes, PermissionHelpPage helpPage, QObject* parent = nullptr);

    // Found missing by the last completed refresh.
    const PermissionSet& missing() const { return m_missing; }
    // A refresh has completed at least once.
    bool hasChecked() const { return m_hasChecked; }
    // The disarm method found by the last refresh.
    DisarmAuthenticator::Method unlockMethod() const { return m_unlockMethod; }
    // A camera was found by the last refresh.
    bool hasCamera() const { return m_hasCamera; }

    // Probes everything once, publishes what it found and answers the set published as missing.
    // Shows the owner nothing.
    QCoro::Task<PermissionSet> refresh();
    // Asks for one permission: the system's question where there is one, else the help page.
    QCoro::Task<> request(Permission permission);
    QCoro::Task<bool> iCloudAvailable();
    // Opens the help page at the permission's section in the browser.
    void openSettings(Permission permission);

signals:
    void missingChanged();
    void hasCheckedChanged();
    void unlockMethodChanged();
    void hasCameraChanged();

private:
    static QCoro::Task<PermissionSet> runRefresh(QPointer<PermissionChecker> self);
    static QCoro::Task<> runRequest(QPointer<PermissionChecker> self, Permission permission);
    static QCoro::Task<bool> accountIsAvailable(platform::CloudDatabase* database);

    void setMissing(const PermissionSet& missing);
    void setHasChecked(bool hasChecked);
    void setUnlockMethod(DisarmAuthenticator::Method method);
    void setHasCamera(bool hasCamera);

    PermissionSet m_missing;
    bool m_hasChecked = false;
    DisarmAuthenticator::Method m_unlockMethod = DisarmAuthenticator::Method::touchID;
    bool m_hasCamera = true;
    Probes m_probes;
    PermissionHelpPage m_helpPage;
};

} // namespace vellomar
