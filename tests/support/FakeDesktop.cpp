/*
 * Keeps listeners in maps keyed by an increasing id and hands back a Registration that erases its
 * id when destroyed, so dropping the returned pointer unsubscribes. change and post iterate over a
 * copy of the map, so a callback that adds or drops a registration does not disturb the loop in
 * progress.
 */
#include "support/FakeDesktop.h"

namespace vellomar::test {

namespace {

// Removes its entry from the owner's map when destroyed.
template <typename Map>
class Registration final : public platform::PowerSourceNotificationSource,
                           public platform::NotificationObserver {
public:
    Registration(Map& map, int id) : m_map(map), m_id(id) {}
    ~Registration() override { m_map.erase(m_id); }

private:
    Map& m_map;
    int m_id;
};

} // namespace

std::unique_ptr<platform::PowerSourceNotificationSource>
FakePowerSources::createNotificationSource(std::function<void()> changed)
{
    ++notificationSourcesCreated;
    // The call is counted even when notifications are unavailable; the caller then gets null and
    // receives no notifications.
    if (!notificationsAvailable)
        return nullptr;
    const int id = m_nextId++;
    m_listeners.emplace(id, std::move(changed));
    return std::make_unique<Registration<decltype(m_listeners)>>(m_listeners, id);
}

void FakePowerSources::change()
{
    // Because the loop runs over a copy, a listener whose registration an earlier listener drops
    // is still called in this round.
    const auto listeners = m_listeners;
    for (const auto& [id, listener] : listeners)
        listener();
}

std::unique_ptr<platform::NotificationObserver>
FakeWorkspaceNotifications::addObserver(platform::WorkspaceNotification notification,
                                        std::function<void()> received)
{
    ++observersAdded;
    const int id = m_nextId++;
    m_observers.emplace(id, std::pair{notification, std::move(received)});
    return std::make_unique<Registration<decltype(m_observers)>>(m_observers, id);
}

void FakeWorkspaceNotifications::post(platform::WorkspaceNotification notification)
{
    const auto observers = m_observers;
    for (const auto& [id, observer] : observers) {
        if (observer.first == notification)
            observer.second();
    }
}

} // namespace vellomar::test
