#include "alarm/composition/AppEnvironment.h"

#include <QCoreApplication>
#include <QTimer>

namespace vellomar {

namespace {
// Time enough for a killed password helper to be reaped, the fingerprint reader to be released
// and the aborted cloud exchanges to end; a step still running after it is left to the end of
// the process.
constexpr int lastTurnsMs = 3000;
} // namespace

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

AppEnvironment::~AppEnvironment()
{
    // A step waiting for the prompt, the password helper, the fingerprint reader, the cloud
    // server or a push service resumes on a later turn of the event loop once cancelled. Those
    // turns come here, while everything it touches is alive: a step never resumed would keep its
    // memory, and the prompt, to the end. The alarm is held still first, so none of its timers
    // or triggers acts during those turns.
    m_alarm->close();
    m_remote->close();
    const auto stepsRunning = [this] { return m_alarm->hasStepsRunning() || m_remote->hasCallsUnderWay(); };
    if (!stepsRunning())
        return;
    QTimer deadline; // also wakes the last wait
    deadline.setSingleShot(true);
    deadline.start(lastTurnsMs);
    while (stepsRunning() && deadline.isActive())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // The closed prompt, whose deletion was posted outside any event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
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
