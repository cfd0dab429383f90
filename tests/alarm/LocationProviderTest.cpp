/*
 * Tests LocationProvider's coarse-location request against a scripted fake location source and a
 * manual clock, so time moves only when a test advances it. Each request goes through `start`,
 * which runs `collect` as a coroutine that writes the result and a done flag into a shared Outcome
 * for the test to poll. The cases cover rounding of coordinates, which scripted event ends a
 * request, the log levels, the authorization gate, an authorization that arrives late, a provider
 * destroyed mid-request, and a fresh stream for every request.
 */
#include "alarm/LocationProvider.h"
#include "support/FakeLocationSource.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

using namespace vellomar;
using platform::LocationAuthorizationStatus;
using platform::LocationUpdateStream;
using test::FakeLocationSource;

namespace {

// `done` is kept apart from `location` because an empty location is itself a valid result once the
// request has ended.
struct Outcome {
    bool done = false;
    std::optional<CoarseLocation> location;
};

// The Outcome is held by shared pointer, so the coroutine still has it after the caller drops its
// own copy.
QCoro::Task<> collect(QCoro::Task<std::optional<CoarseLocation>> request, std::shared_ptr<Outcome> outcome)
{
    outcome->location = co_await std::move(request);
    outcome->done = true;
}

class LocationProviderTest : public ::testing::Test {
protected:
    std::shared_ptr<Outcome> start(double timeout)
    {
        auto outcome = std::make_shared<Outcome>();
        // The task `collect` returns is not kept, so the test sees the request only through the
        // Outcome.
        collect(provider.coarseLocation(timeout), outcome);
        return outcome;
    }

    // Members are built in declaration order, so the clock exists before the source and provider
    // that take it, and the source exists before the provider.
    test::LogCapture logs;
    test::ManualClock clock;
    FakeLocationSource source{clock};
    LocationProvider provider{source, clock};
};

TEST(CoarseLocationTest, roundsDegreesHalfAwayFromZeroAndRaisesTheAccuracy)
{
    struct Case {
        platform::Location location;
        CoarseLocation expected;
    };
    // Degrees are rounded to two decimals, half away from zero: 47.125 becomes 47.13 and -47.125
    // becomes -47.13, while 47.124 becomes 47.12. An accuracy of 65 is raised to 1000, 1500 is
    // kept, and -1 becomes 1000.
    const Case cases[] = {
        {{47.125, 8.5, 65}, {47.13, 8.5, 1000}},
        {{-47.125, -122.335, 1500}, {-47.13, -122.34, 1500}},
        {{47.124, 0.004, 1000}, {47.12, 0, 1000}},
        {{0.005, -0.005, -1}, {0.01, -0.01, 1000}}, // an unknown accuracy becomes 1000
    };
    for (const Case& c : cases) {
        const CoarseLocation coarse = CoarseLocation::coarsening(c.location);
        // EXPECT_DOUBLE_EQ allows a few units in the last place, so two-decimal results such as
        // 47.13 compare equal despite binary rounding.
        EXPECT_DOUBLE_EQ(coarse.latitude, c.expected.latitude) << c.location.latitude;
        EXPECT_DOUBLE_EQ(coarse.longitude, c.expected.longitude) << c.location.longitude;
        EXPECT_DOUBLE_EQ(coarse.accuracy, c.expected.accuracy) << c.location.horizontalAccuracy;
    }
}

// Each script runs against a 10 s timeout; the request must end exactly at `endsAt`.
TEST_F(LocationProviderTest, theFirstChildToFinishDecides)
{
    // A longitude of 8.504 coarsens to 8.5, which the expected values below rely on.
    const LocationUpdateStream::Event fix = FakeLocationSource::fix(47.125, 8.504, 65);
    const LocationUpdateStream::Event noLocation = FakeLocationSource::updateWithoutLocation();
    const QString timeoutLine = QStringLiteral("no location within 10.000000s");
    struct Case {
        const char* name;
        std::vector<FakeLocationSource::ScriptedEvent> script;
        double endsAt;
        std::optional<CoarseLocation> expected;
        QStringList lines;
    };
    // In "no fix" the fix at 12 s comes after the 10 s timeout, so the request ends at 10 without
    // a location. A failed stream ends the request at 1 s, yet it still logs the timeout line
    // after the failure.
    const Case cases[] = {
        {"a fix at 2 s", {{2, fix}}, 2, CoarseLocation{47.13, 8.5, 1000}, {}},
        {"updates without a location are skipped",
         {{1, noLocation}, {2, noLocation}, {3, FakeLocationSource::fix(-33.8688, 151.2093, 2400)}},
         3,
         CoarseLocation{-33.87, 151.21, 2400},
         {}},
        {"the first fix wins",
         {{4, fix}, {4, FakeLocationSource::fix(1, 1, 1)}},
         4,
         CoarseLocation{47.13, 8.5, 1000},
         {}},
        {"no fix", {{1, noLocation}, {12, fix}}, 10, std::nullopt, {timeoutLine}},
        {"a failing stream",
         {{1, LocationUpdateStream::Failed{"gps unplugged"}}, {2, fix}},
         1,
         std::nullopt,
         {"location failed: gps unplugged", timeoutLine}},
        {"a stream that ends",
         {{3, LocationUpdateStream::Ended{}}, {4, fix}},
         3,
         std::nullopt,
         {timeoutLine}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logs.clear();
        source.script = c.script;
        auto outcome = start(10);

        // The clock stops 1 ms short of `endsAt` to show the request is still open with one
        // stream, and the last 1 ms must finish it. For "a fix at 2 s" it advances 1.999, then
        // 0.001.
        clock.advance(c.endsAt - 0.001);
        EXPECT_FALSE(outcome->done);
        EXPECT_EQ(source.streamsRunning(), 1);
        clock.advance(0.001);
        ASSERT_TRUE(outcome->done);
        EXPECT_EQ(outcome->location, c.expected);
        EXPECT_EQ(logs.messages("location"), c.lines);
        // The updates stop as soon as the request has its result.
        EXPECT_EQ(source.streamsRunning(), 0);
        // Moving 20 s on runs out any events still scripted and the timers past the 10 s timeout,
        // such as the fix at 12 s, before the next case starts.
        clock.advance(20);
    }
}

TEST_F(LocationProviderTest, failuresLogAtTheErrorLevelAndTheGiveUpAtTheDefaultLevel)
{
    // A failure is logged at error level, and the timeout that follows is logged at notice level.
    source.script = {{1, LocationUpdateStream::Failed{"denied"}}};
    start(10);
    clock.advance(1);
    EXPECT_EQ(logs.messages("location", platform::LogLevel::error), QStringList{"location failed: denied"});
    EXPECT_EQ(logs.messages("location", platform::LogLevel::notice),
              QStringList{"no location within 10.000000s"});
}

TEST_F(LocationProviderTest, onlyAlwaysAuthorizationAsks)
{
    // The fix at 0 s would arrive if any stream started, so an empty result here shows that no
    // stream ran.
    source.script = {{0, FakeLocationSource::fix(47, 8, 10)}};
    for (auto status :
         {LocationAuthorizationStatus::authorizedWhenInUse, LocationAuthorizationStatus::denied,
          LocationAuthorizationStatus::restricted, LocationAuthorizationStatus::notDetermined}) {
        SCOPED_TRACE(int(status));
        source.status = status;
        auto outcome = start(10);
        // The request is done without any clock advance: a status other than always-authorized
        // ends it at once, with no stream, timer or log line.
        EXPECT_TRUE(outcome->done);
        EXPECT_EQ(outcome->location, std::nullopt);
    }
    EXPECT_EQ(source.streamsStarted(), 0);
    EXPECT_EQ(clock.pendingTimers(), 0u);
    EXPECT_EQ(logs.messages(), QStringList{});
}

// The real location service answers the authorization question later, over the bus.
TEST_F(LocationProviderTest, anAuthorizationThatArrivesLaterStillLeadsToAFix)
{
    // The status arrives 1 s after the request. At 1 s the request is still open with its stream
    // running, and by 3 s it has its fix.
    source.statusDelay = 1;
    source.script = {{2, FakeLocationSource::fix(47.125, 8.5, 65)}};
    auto outcome = start(10);
    clock.advance(1);
    EXPECT_FALSE(outcome->done);
    EXPECT_EQ(source.streamsRunning(), 1);
    clock.advance(2);
    ASSERT_TRUE(outcome->done);
    EXPECT_EQ(outcome->location, (CoarseLocation{47.13, 8.5, 1000}));
    EXPECT_EQ(source.streamsRunning(), 0);
}

// A request ends with its provider, whether it waits for a fix or for the authorization, and
// then starts or keeps no updates.
TEST_F(LocationProviderTest, aProviderThatGoesEndsItsRequestsWithoutALocation)
{
    source.script = {{5, FakeLocationSource::fix(47.125, 8.5, 65)}};
    auto shortLived = std::make_unique<LocationProvider>(source, clock);
    auto waitingForAFix = std::make_shared<Outcome>();
    collect(shortLived->coarseLocation(10), waitingForAFix);
    clock.advance(1);
    ASSERT_EQ(source.streamsRunning(), 1);
    // Destroying the provider while a stream runs ends the request at once, without a location,
    // and stops the stream.
    shortLived.reset();
    ASSERT_TRUE(waitingForAFix->done);
    EXPECT_EQ(waitingForAFix->location, std::nullopt);
    EXPECT_EQ(source.streamsRunning(), 0);

    source.statusDelay = 1;
    shortLived = std::make_unique<LocationProvider>(source, clock);
    auto waitingForTheStatus = std::make_shared<Outcome>();
    collect(shortLived->coarseLocation(10), waitingForTheStatus);
    // Here the provider is gone before the status arrives. Even 20 s later no second stream has
    // started and nothing was logged, not even the timeout.
    shortLived.reset();
    clock.advance(20);
    ASSERT_TRUE(waitingForTheStatus->done);
    EXPECT_EQ(waitingForTheStatus->location, std::nullopt);
    EXPECT_EQ(source.streamsStarted(), 1);
    EXPECT_EQ(logs.messages("location"), QStringList{});
}

TEST_F(LocationProviderTest, everyRequestStartsFromScratch)
{
    // The second request starts at 1 s and still gets its fix 1 s later, so the script replays for
    // each new stream.
    source.script = {{1, FakeLocationSource::fix(47.125, 8.5, 65)}};
    for (int request = 0; request < 2; ++request) {
        auto outcome = start(10);
        clock.advance(1);
        ASSERT_TRUE(outcome->done);
        EXPECT_EQ(outcome->location, (CoarseLocation{47.13, 8.5, 1000}));
    }
    EXPECT_EQ(source.streamsStarted(), 2);
}

} // namespace
