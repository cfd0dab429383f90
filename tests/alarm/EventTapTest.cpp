#include "alarm/EventTap.h"
#include "platform/InputEvent.h"
#include "support/FakeEventTapBackend.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

using namespace vellomar;
namespace Type = platform::InputEventType;
namespace Flag = platform::ModifierFlag;
using TapKind = platform::EventTapBackend::TapKind;
using platform::TapEvent;

namespace {

class EventTapTest : public ::testing::Test {
protected:
    // Ahead of the taps, which use both until they are destroyed.
    test::ManualClock clock;
    test::FakeEventTapBackend backend;
    EventTap listenTap{EventTap::Mode::listen, EventTap::listenMask(), 1, backend, clock};
    EventTap blockTap{EventTap::Mode::block, EventTap::blockMask(), 1, backend, clock};

    // Starts the tap, counting reports and recording key-downs.
    void start(EventTap& tap, bool enabled = true)
    {
        ASSERT_TRUE(tap.start(
            enabled, [this] { reportTimes.push_back(clock.monotonicSeconds()); },
            [this](quint16 keyCode, quint64 flags) {
                keyDowns.push_back({keyCode, flags});
            }));
    }

    std::vector<double> reportTimes;
    std::vector<std::pair<quint16, quint64>> keyDowns;
};

TEST_F(EventTapTest, masksHaveOneBitPerTypeBelow64)
{
    EXPECT_EQ(EventTap::listenMask(), 0x24014EAu);
    EXPECT_EQ(EventTap::blockMask(), 0x5EFDC5CFEu);
    EXPECT_EQ(EventTap::makeMask({5, 64, 65, 1000, Type::tapDisabledByUserInput}), quint64(1) << 5);
    EXPECT_EQ(EventTap::makeMask({63}), quint64(1) << 63);
}

TEST_F(EventTapTest, continuousMotionReportsOncePerSecondStartingAtOnce)
{
    start(listenTap);
    const double begin = clock.monotonicSeconds();
    for (int step = 0; step <= 12; ++step) { // every 0.25 s for 3 s
        backend.send(TapKind::listenOnly, {Type::mouseMoved});
        clock.advance(0.25);
    }
    ASSERT_EQ(reportTimes.size(), 4u);
    for (std::size_t i = 0; i < reportTimes.size(); ++i)
        EXPECT_DOUBLE_EQ(reportTimes[i] - begin, double(i));
}

TEST_F(EventTapTest, resettingLastReportReportsTheNextInputAtOnce)
{
    start(blockTap, false);
    backend.send(TapKind::blocking, {Type::leftMouseDown});
    clock.advance(0.5);
    const double reported = blockTap.lastReport();

    // A start on the live tap that leaves it off keeps lastReport; one that switches it on resets it.
    start(blockTap, false);
    EXPECT_EQ(blockTap.lastReport(), reported);
    start(blockTap, true);
    EXPECT_EQ(blockTap.lastReport(), EventTap::distantPast);
    EXPECT_EQ(backend.tapsCreated, 1);
    EXPECT_EQ(backend.port(TapKind::blocking)->enabledCalls, (std::vector<bool>{false, false, true}));

    backend.send(TapKind::blocking, {Type::mouseMoved});
    EXPECT_EQ(reportTimes.size(), 2u);
    EXPECT_EQ(reportTimes.back(), clock.monotonicSeconds());
}

TEST_F(EventTapTest, swallowsAsTheModeAndPassTypingSay)
{
    struct Row {
        const char* what;
        quint32 type;
        quint64 flags;
        bool swallowedWhilePassingTyping;
    };
    const Row rows[] = {
        {"plain letter", Type::keyDown, 0, false},
        {"shifted letter", Type::keyDown, Flag::shift, false},
        {"option letter", Type::keyDown, Flag::option, false},
        {"control letter", Type::keyDown, Flag::control, true},
        {"command letter", Type::keyDown, Flag::command, true},
        {"plain key up", Type::keyUp, 0, false},
        {"command key up", Type::keyUp, Flag::command, true},
        {"shift pressed", Type::flagsChanged, Flag::shift, false},
        {"control pressed", Type::flagsChanged, Flag::control, true},
        {"click", Type::leftMouseDown, 0, true},
        {"scroll", Type::scrollWheel, 0, true},
        {"gesture", Type::magnify, 0, true},
    };
    start(listenTap);
    start(blockTap);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const TapEvent event{row.type, 4, row.flags};
        EXPECT_FALSE(backend.send(TapKind::listenOnly, event));
        blockTap.setPassesTyping(false);
        EXPECT_TRUE(backend.send(TapKind::blocking, event));
        blockTap.setPassesTyping(true);
        EXPECT_EQ(backend.send(TapKind::blocking, event), row.swallowedWhilePassingTyping);
    }
}

TEST_F(EventTapTest, onlyKeyDownsReachOnKeyDownAndNoneIsDebounced)
{
    start(blockTap);
    blockTap.setPassesTyping(true);
    backend.send(TapKind::blocking, {Type::flagsChanged, 59, Flag::control});
    backend.send(TapKind::blocking, {Type::keyDown, 0x10002, Flag::control | Flag::option | Flag::command});
    backend.send(TapKind::blocking, {Type::keyUp, 2, Flag::control});
    backend.send(TapKind::blocking, {Type::keyDown, 18, 0});
    backend.send(TapKind::blocking, {Type::keyDown, 18, 0});
    backend.send(TapKind::blocking, {Type::leftMouseDown, 7, Flag::shift});

    // The low 16 bits of the key code.
    const std::vector<std::pair<quint16, quint64>> expected{
        {2, Flag::control | Flag::option | Flag::command}, {18, 0}, {18, 0}};
    EXPECT_EQ(keyDowns, expected);
    EXPECT_EQ(reportTimes.size(), 1u);
}

TEST_F(EventTapTest, aTapDisabledNoticeSwitchesTheTapOnAgainAndIsNeitherReportedNorSwallowed)
{
    start(blockTap, false);
    for (const quint32 notice : {Type::tapDisabledByTimeout, Type::tapDisabledByUserInput}) {
        EXPECT_FALSE(backend.send(TapKind::blocking, {notice}));
        EXPECT_TRUE(backend.port(TapKind::blocking)->isEnabled);
    }
    EXPECT_TRUE(reportTimes.empty());
    EXPECT_EQ(blockTap.lastReport(), EventTap::distantPast);
}

TEST_F(EventTapTest, aRefusedTapStoresNothing)
{
    backend.refusesBlocking = true;
    EXPECT_FALSE(blockTap.start(
        true, [] {}, nullptr));
    EXPECT_FALSE(blockTap.isLive());
    blockTap.stop();
    EXPECT_EQ(backend.livePorts(), 0u);
}

TEST_F(EventTapTest, stopSwitchesOffAndDestroysTheTapButKeepsPassTypingAndLastReport)
{
    blockTap.stop(); // never started: nothing happens
    start(blockTap);
    blockTap.setPassesTyping(true);
    backend.send(TapKind::blocking, {Type::mouseMoved});
    const double reported = blockTap.lastReport();
    auto* port = backend.port(TapKind::blocking);
    ASSERT_NE(port, nullptr);

    blockTap.stop();
    EXPECT_FALSE(blockTap.isLive());
    EXPECT_EQ(backend.livePorts(), 0u);
    EXPECT_TRUE(blockTap.passesTyping());
    EXPECT_EQ(blockTap.lastReport(), reported);

    // Started again, it creates a new tap.
    start(blockTap);
    EXPECT_EQ(backend.tapsCreated, 2);
}

TEST_F(EventTapTest, aCallbackMayStopItsOwnTap)
{
    int keyDownCalls = 0;
    ASSERT_TRUE(blockTap.start(
        true, [this] { blockTap.stop(); }, [&keyDownCalls](quint16, quint64) { ++keyDownCalls; }));
    EXPECT_TRUE(backend.send(TapKind::blocking, {Type::keyDown, 0, 0}));
    EXPECT_FALSE(blockTap.isLive());
    EXPECT_EQ(keyDownCalls, 0); // dropped with the tap
}

} // namespace
