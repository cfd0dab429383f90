#pragma once

#include "platform/WorkspaceNotificationCenter.h"

#include <QList>

#include <functional>
#include <memory>

namespace vellomar::test {

// The observers of a fake service: each lives as long as the token handed out for it.
class ObserverList {
public:
    std::unique_ptr<platform::NotificationObserver> add(std::function<void()> callback)
    {
        auto entry = std::make_shared<std::function<void()>>(std::move(callback));
        m_entries.append(entry);
        return std::make_unique<Token>(entry);
    }

    // Calls every observer still alive.
    void post()
    {
        const QList<std::weak_ptr<std::function<void()>>> entries = m_entries;
        for (const auto& weak : entries) {
            if (auto entry = weak.lock())
                (*entry)();
        }
    }

    int count() const
    {
        int alive = 0;
        for (const auto& weak : m_entries)
            alive += weak.expired() ? 0 : 1;
        return alive;
    }

private:
    struct Token final : platform::NotificationObserver {
        explicit Token(std::shared_ptr<std::function<void()>> entry) : entry(std::move(entry)) {}
        std::shared_ptr<std::function<void()>> entry;
    };

    QList<std::weak_ptr<std::function<void()>>> m_entries;
};

} // namespace vellomar::test
