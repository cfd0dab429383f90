/*
 * Fakes for power-source and workspace notifications, driven from the test side by change() and
 * post(). The Registration objects they return hold a reference to the fake's maps and erase from
 * them, so they must not outlive the fake.
 */
#pragma once

#include "platform/PowerSources.h"
#include "platform/WorkspaceNotificationCenter.h"

#include <map>

namespace vellomar::test {

// Power sources whose snapshot a test sets; change() calls every live notification source.
class FakePowerSources final : public platform::PowerSources {
public:
    std::optional<platform::PowerSourcesSnapshot> current;
    bool notificationsAvailable = true;
    // Counts every call to createNotificationSource, including those answered with null.
    int notificationSourcesCreated = 0;

    std::optional<platform::PowerSourcesSnapshot> snapshot() const override { return current; }
    std::unique_ptr<platform::PowerSourceNotificationSource>
    createNotificationSource(std::function<void()> changed) override;

    void change();

private:
    std::map<int, std::function<void()>> m_listeners;
    int m_nextId = 0;
};

// Workspace notifications that a test posts.
class FakeWorkspaceNotifications final : public platform::WorkspaceNotificationCenter {
public:
    std::unique_ptr<platform::NotificationObserver> addObserver(platform::WorkspaceNotification notification,
                                                                std::function<void()> received) override;
    void post(platform::WorkspaceNotification notification);
    // Counts live registrations, while observersAdded counts every addObserver ever made;
    // comparing the two shows whether observers were released.
    std::size_t observerCount() const { return m_observers.size(); }
    int observersAdded = 0;

private:
    std::map<int, std::pair<platform::WorkspaceNotification, std::function<void()>>> m_observers;
    int m_nextId = 0;
};

} // namespace vellomar::test
