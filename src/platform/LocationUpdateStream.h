#pragma once

#include "platform/TaskHandle.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <deque>
#include <memory>
#include <optional>
#include <variant>

namespace vellomar::platform {

// A position as the location source reports it.
struct Location {
    double latitude = 0;            // degrees
    double longitude = 0;           // degrees
    double horizontalAccuracy = -1; // metres; negative when the source does not know it

    bool operator==(const Location&) const = default;
};

// One live update; it may carry no location (the source has news, but no fix yet).
struct LocationUpdate {
    std::optional<Location> location;

    bool operator==(const LocationUpdate&) const = default;
};

// The live location updates of one request, in arrival order. The producing side delivers
// updates, then at most one end or failure; the consumer awaits them one at a time. Destroying
// the stream stops the updates. Main thread only.
class LocationUpdateStream {
public:
    struct Ended {
        bool operator==(const Ended&) const = default;
    };
    struct Failed {
        QString description;
        bool operator==(const Failed&) const = default;
    };
    using Event = std::variant<LocationUpdate, Ended, Failed>;

    LocationUpdateStream();
    virtual ~LocationUpdateStream();
    LocationUpdateStream(const LocationUpdateStream&) = delete;
    LocationUpdateStream& operator=(const LocationUpdateStream&) = delete;

    // Waits for the next event. Once the stream has ended or failed, and when `task` is
    // cancelled, it answers Ended at once.
    QCoro::Task<Event> next(TaskHandle task);

    // The producing side. The waiting consumer resumes inside this call and may destroy the
    // stream, so a producer must not touch the stream after delivering.
    void deliver(Event event);

private:
    struct Waiter;
    struct NextAwaiter;

    std::deque<Event> m_pending;
    bool m_finished = false; // an end or a failure was delivered
    std::shared_ptr<Waiter> m_waiter;
};

} // namespace vellomar::platform
