#pragma once

#include "platform/Clock.h"
#include "platform/LocationSource.h"

#include <memory>
#include <vector>

namespace vellomar::test {

// A location service that plays a script of events to every stream it starts, each event
// a given number of seconds after the stream's start, on the (manual) clock.
class FakeLocationSource final : public platform::LocationSource {
public:
    struct ScriptedEvent {
        double after;
        platform::LocationUpdateStream::Event event;
    };

    explicit FakeLocationSource(platform::Clock& clock) : m_clock(clock) {}

    platform::LocationAuthorizationStatus status = platform::LocationAuthorizationStatus::authorizedAlways;
    // Seconds the status takes to arrive, as a question to the location service over D-Bus does;
    // 0 answers at once.
    double statusDelay = 0;
    std::vector<ScriptedEvent> script;
    int authorizationRequests = 0;

    QCoro::Task<platform::LocationAuthorizationStatus> authorizationStatus() override;
    void requestWhenInUseAuthorization() override { ++authorizationRequests; }
    std::unique_ptr<platform::LocationUpdateStream> liveUpdates() override;

    int streamsStarted() const { return m_started; }
    // Streams not yet destroyed, that is whose updates still run.
    int streamsRunning() const { return *m_running; }

    static platform::LocationUpdate fix(double latitude, double longitude, double accuracy);
    static platform::LocationUpdate updateWithoutLocation() { return {}; }

private:
    platform::Clock& m_clock;
    int m_started = 0;
    std::shared_ptr<int> m_running = std::make_shared<int>(0);
};

} // namespace vellomar::test
