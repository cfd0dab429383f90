/*
 * Each stream gets timers on the shared clock for every scripted event, offset from the stream's
 * start. It also counts itself in a running tally shared with the source until it is destroyed.
 */
#include "support/FakeLocationSource.h"

namespace vellomar::test {

namespace {

class ScriptedStream final : public platform::LocationUpdateStream {
public:
    explicit ScriptedStream(std::shared_ptr<int> running) : m_running(std::move(running)) { ++*m_running; }
    ~ScriptedStream() override
    {
        --*m_running;
        *m_alive = false;
    }

    // The flag outlives the stream, so timers still pending after its destruction see false
    // instead of touching the freed stream.
    std::shared_ptr<bool> alive() const { return m_alive; }

private:
    std::shared_ptr<int> m_running;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace

QCoro::Task<platform::LocationAuthorizationStatus> FakeLocationSource::authorizationStatus()
{
    // With a delay, the task suspends on the clock, so the status arrives only when the test
    // advances time.
    if (statusDelay > 0)
        co_await m_clock.sleep(statusDelay);
    co_return status;
}

std::unique_ptr<platform::LocationUpdateStream> FakeLocationSource::liveUpdates()
{
    ++m_started;
    auto stream = std::make_unique<ScriptedStream>(m_running);
    for (const ScriptedEvent& scripted : script) {
        m_clock.startTimer(scripted.after,
                           [target = stream.get(), alive = stream->alive(), event = scripted.event] {
                               // Events scheduled for a destroyed stream are dropped.
                               if (*alive)
                                   target->deliver(event);
                           });
    }
    return stream;
}

platform::LocationUpdate FakeLocationSource::fix(double latitude, double longitude, double accuracy)
{
    return platform::LocationUpdate{platform::Location{latitude, longitude, accuracy}};
}

} // namespace vellomar::test
