#pragma once

#include "alarm/RemoteDisarmPoller.h"
#include "platform/Clock.h"
#include "platform/CloudDatabase.h"
#include "platform/TaskHandle.h"

#include <QDateTime>

#include <functional>
#include <optional>

namespace vellomar {

// Polls the owner's cloud database for the "disarm-request" record that the phone writes, from
// the moment arming is prepared until the triggers stop. A request counts only when it was made
// after polling started and is recent; an accepted request is deleted and ends the polling, so
// each start accepts at most one. Main thread only.
class RemoteDisarm final : public RemoteDisarmPoller {
public:
    RemoteDisarm(platform::CloudDatabase& database, platform::Clock& clock);
    // Stops the polling run, so that it does not stay asleep on the clock.
    ~RemoteDisarm() override;

    // Does nothing while a polling run is stored, running or finished.
    void start(std::function<void()> onDisarm) override;
    void stop() override;

    // The polling run: a check at once, then one 4 s after each check ends, until a request is
    // accepted or `task` is cancelled. It holds the database and the clock, not this object.
    static QCoro::Task<> poll(platform::CloudDatabase* database, platform::Clock* clock, QDateTime since,
                              std::function<void()> onDisarm, platform::TaskHandle task);
    // One look at the record: true when a request was accepted (and its deletion attempted).
    static QCoro::Task<bool> checkForRequest(platform::CloudDatabase* database, platform::Clock* clock,
                                             QDateTime since);

private:
    platform::CloudDatabase& m_database;
    platform::Clock& m_clock;
    std::optional<platform::TaskHandle> m_task;
};

} // namespace vellomar
