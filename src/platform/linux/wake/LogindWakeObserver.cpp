#include "platform/linux/wake/LogindWakeObserver.h"

namespace vellomar::platform {

namespace {
const QString service = QStringLiteral("org.freedesktop.login1");
const QString path = QStringLiteral("/org/freedesktop/login1");
const QString interface = QStringLiteral("org.freedesktop.login1.Manager");
const QString signal = QStringLiteral("PrepareForSleep");
} // namespace

LogindWakeObserver::LogindWakeObserver(QDBusConnection systemBus, std::function<void()> woke)
    : m_systemBus(std::move(systemBus)), m_woke(std::move(woke))
{
    // Naming the service makes the bus library accept the signal only from that name's owner.
    // Without a system bus this quietly fails, and the observer never calls.
    m_systemBus.connect(service, path, interface, signal, this, SLOT(prepareForSleep(bool)));
}

LogindWakeObserver::~LogindWakeObserver()
{
    m_systemBus.disconnect(service, path, interface, signal, this, SLOT(prepareForSleep(bool)));
}

void LogindWakeObserver::prepareForSleep(bool goingToSleep)
{
    if (goingToSleep)
        return;
    // A copy: the callback may destroy this observer.
    const auto woke = m_woke;
    woke();
}

} // namespace vellomar::platform
