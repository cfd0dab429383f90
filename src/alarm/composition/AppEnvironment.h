#pragma once

#include "alarm/composition/AlarmRoot.h"
#include "alarm/composition/MenuBarRoot.h"
#include "alarm/composition/NotchRoot.h"
#include "alarm/composition/RemoteRoot.h"
#include "platform/Services.h"

#include <memory>

namespace vellomar {

// The composition root: joins the roots of the four subsystems, each of which builds and wires
// its own components once and keeps them for the life of the process. Main thread only.
class AppEnvironment {
public:
    static std::unique_ptr<AppEnvironment> create(platform::Services& services,
                                                  RemoteRoot::Options remoteOptions = {});
    // Holds the alarm still, ends a disarm attempt and the cloud calls still in flight and lets
    // the event loop finish them before anything goes.
    ~AppEnvironment();

    // Launch-time start-up, once launching has finished.
    void start();

    RemoteRoot& remote() { return *m_remote; }
    AlarmRoot& alarm() { return *m_alarm; }
    MenuBarRoot& menuBar() { return *m_menuBar; }
    NotchRoot& notch() { return *m_notch; }

    // What the panel and the app scene read.
    ArmingStateMachine& machine() { return m_alarm->machine(); }
    PermissionChecker& permissions() { return m_alarm->permissions(); }
    EmergencyCode& emergencyCode() { return m_alarm->emergencyCode(); }
    ArmShortcut& armShortcut() { return m_alarm->armShortcut(); }
    IncidentLog& incidentLog() { return m_alarm->incidentLog(); }

private:
    AppEnvironment(platform::Services& services, RemoteRoot::Options remoteOptions);

    std::unique_ptr<RemoteRoot> m_remote;
    std::unique_ptr<AlarmRoot> m_alarm;
    std::unique_ptr<MenuBarRoot> m_menuBar;
    std::unique_ptr<NotchRoot> m_notch;
};

} // namespace vellomar
