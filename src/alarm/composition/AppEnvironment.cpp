#include "alarm/composition/AppEnvironment.h"

namespace vellomar {

std::unique_ptr<AppEnvironment> AppEnvironment::create(platform::Services& services,
                                                       RemoteRoot::Options remoteOptions)
{
    return std::unique_ptr<AppEnvironment>(new AppEnvironment(services, std::move(remoteOptions)));
}

AppEnvironment::AppEnvironment(platform::Services& services, RemoteRoot::Options remoteOptions)
    : m_remote(std::make_unique<RemoteRoot>(services, std::move(remoteOptions))),
      m_alarm(std::make_unique<AlarmRoot>(services, *m_remote)),
      m_menuBar(std::make_unique<MenuBarRoot>(*m_alarm, services)),
      m_notch(std::make_unique<NotchRoot>(services, *m_alarm))
{
}

void AppEnvironment::start()
{
    m_notch->start();
    m_alarm->installArmShortcut();
    // Nobody waits for the first refresh: the panel reads what it publishes.
    m_alarm->permissions().refresh();
    m_menuBar->start();
}

} // namespace vellomar
