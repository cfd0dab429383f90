#include "alarm/EventTap.h"
#include "platform/InputEvent.h"
#include "platform/linux/x11/X11EventTapBackend.h"
#include "support/ManualClock.h"
#include "support/TestServers.h"
#include "support/TestXClient.h"

#include <QTest>
#include <gtest/gtest.h>

using namespace vellomar;
using platform::TapEvent;
using platform::X11EventTapBackend;
using TapKind = platform::EventTapBackend::TapKind;
namespace Type = platform::InputEventType;
namespace Flag = platform::ModifierFlag;

namespace {

constexpr quint64 everyType = ~quint64(0);

// Records what a tap receives; answers `swallow` for each event.
struct Recorder {
    std::vector<TapEvent> events;
    bool swallow = true;

    platform::EventTapBackend::Callback callback()
    {
        return [this](const TapEvent& event) {
            events.push_back(event);
            return swallow;
        };
    }
    std::vector<std::pair<quint64, quint64>> keyDowns() const
    {
        std::vector<std::pair<quint64, quint64>> out;
        for (const TapEvent& event : events) {
            if (event.type == Type::keyDown)
                out.emplace_back(event.keyCode, event.flags);
        }
        return out;
    }
    std::vector<quint64> flagsOf(quint32 type) const
    {
        std::vector<quint64> out;
        for (const TapEvent& event : events) {
            if (event.type == type)
                out.push_back(event.flags);
        }
        return out;
    }
    std::size_t count(quint32 type) const
    {
        return std::size_t(
            std::count_if(events.begin(), events.end(), [type](const auto& e) { return e.type == type; }));
    }
};

struct CollectingReceiver : platform::TypingReceiver {
    std::vector<platform::TypedKey> keys;
    void receiveTypedKey(const platform::TypedKey& key) override { keys.push_back(key); }
};

class X11EventTapTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.isRunning() && other.isConnected()); }

    int xdotool(const QStringList& arguments)
    {
        return test::runOnDisplay(server.display(), "xdotool", arguments);
    }
    std::unique_ptr<platform::EventTapPort> enabledTap(TapKind kind, Recorder& recorder,
                                                       quint64 mask = everyType)
    {
        auto tap = backend.createTap(kind, mask, recorder.callback());
        if (tap)
            tap->setEnabled(true);
        return tap;
    }
    // Waits (reading our connections on the Qt loop) until `done` holds.
    static bool waitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, 10000); }

    test::TestXServer server;
    test::TestXClient other{server.display()};
    test::ManualClock retryClock;
    X11EventTapBackend backend{retryClock, server.display().toLocal8Bit(),
                               platform::X11GrabRetry{std::chrono::milliseconds(20)}};
};

TEST_F(X11EventTapTest, keysArriveAsVirtualKeyCodesWithModifierFlagsOnBothKindsOfTap)
{
    // clang-format off
    const QStringList keys{
        "a", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0",
        // The keypad's digit keys, by the names they have with Num Lock off.
        "KP_Insert", "KP_End", "KP_Down", "KP_Next", "KP_Left", "KP_Begin", "KP_Right", "KP_Home", "KP_Up", "KP_Prior",
        "Return", "KP_Enter", "BackSpace", "Escape", "ctrl+alt+super+d", "shift+a"};
    // clang-format on
    const quint64 chord = Flag::control | Flag::option | Flag::command;
    const std::vector<std::pair<quint64, quint64>> expected{
        {0, 0},  {18, 0}, {19, 0}, {20, 0}, {21, 0}, {23, 0}, {22, 0}, {26, 0},    {28, 0},
        {25, 0}, {29, 0}, {82, 0}, {83, 0}, {84, 0}, {85, 0}, {86, 0}, {87, 0},    {88, 0},
        {89, 0}, {91, 0}, {92, 0}, {36, 0}, {76, 0}, {51, 0}, {53, 0}, {2, chord}, {0, Flag::shift}};

    for (const TapKind kind : {TapKind::listenOnly, TapKind::blocking}) {
        SCOPED_TRACE(kind == TapKind::listenOnly ? "listening" : "blocking");
        Recorder recorder;
        const auto tap = enabledTap(kind, recorder);
        ASSERT_TRUE(tap);
        QStringList arguments{"key", "--delay", "0"};
        ASSERT_EQ(xdotool(arguments + keys), 0);
        ASSERT_TRUE(waitFor([&] { return recorder.keyDowns().size() >= expected.size(); }));
        EXPECT_EQ(recorder.keyDowns(), expected);

        // Modifier keys are flags changes carrying the new flags.
        std::vector<quint64> flagsChanges = recorder.flagsOf(Type::flagsChanged);
        ASSERT_GE(flagsChanges.size(), 3u);
        flagsChanges.resize(3);
        EXPECT_EQ(flagsChanges, (std::vector<quint64>{Flag::control, Flag::control | Flag::option, chord}));
        if (kind == TapKind::blocking) {
            EXPECT_EQ(recorder.count(Type::keyUp), expected.size());
        }
    }
}

TEST_F(X11EventTapTest, pointerEventsArriveByButtonAndMotion)
{
    for (const TapKind kind : {TapKind::listenOnly, TapKind::blocking}) {
        SCOPED_TRACE(kind == TapKind::listenOnly ? "listening" : "blocking");
        Recorder recorder;
        const auto tap = enabledTap(kind, recorder);
        ASSERT_TRUE(tap);
        // Relative moves go through the input devices, as a real mouse does (absolute ones warp).
        ASSERT_EQ(xdotool({"click", "1", "click", "3", "click", "2", "click", "5", "mousemove_relative", "10",
                           "10", "mousedown", "1", "mousemove_relative", "20", "20", "mouseup", "1"}),
                  0);
        ASSERT_TRUE(waitFor([&] { return recorder.count(Type::leftMouseUp) >= 2; }));
        EXPECT_EQ(recorder.count(Type::leftMouseDown), 2u);
        EXPECT_EQ(recorder.count(Type::rightMouseDown), 1u);
        EXPECT_EQ(recorder.count(Type::rightMouseUp), 1u);
        EXPECT_EQ(recorder.count(Type::otherMouseDown), 1u);
        EXPECT_EQ(recorder.count(Type::scrollWheel), 1u);
        EXPECT_GE(recorder.count(Type::mouseMoved), 1u);
        EXPECT_GE(recorder.count(Type::leftMouseDragged), 1u);
    }
}

TEST_F(X11EventTapTest, aTapReceivesOnlyTheTypesOfItsMask)
{
    Recorder recorder;
    const auto tap = enabledTap(TapKind::listenOnly, recorder, EventTap::listenMask());
    ASSERT_TRUE(tap);
    ASSERT_EQ(xdotool({"key", "a", "click", "1", "key", "b"}), 0);
    ASSERT_TRUE(waitFor([&] { return recorder.count(Type::keyDown) >= 2; }));
    EXPECT_EQ(recorder.count(Type::keyUp), 0u);
    EXPECT_EQ(recorder.count(Type::leftMouseUp), 0u);
    EXPECT_EQ(recorder.count(Type::leftMouseDown), 1u);
}

TEST_F(X11EventTapTest, anEnabledBlockingTapKeepsEveryEventFromOtherClients)
{
    other.showFocusedWindow();
    Recorder recorder;
    auto tap = backend.createTap(TapKind::blocking, everyType, recorder.callback());
    ASSERT_TRUE(tap);

    // Switched off, it takes nothing: the other client gets the key.
    ASSERT_EQ(xdotool({"key", "x"}), 0);
    ASSERT_TRUE(waitFor([&] { return other.receivedInputEvents() == 2; }));

    // 1,000 events: 250 keys pressed and released, 150 clicks, 200 moves.
    tap->setEnabled(true);
    QStringList arguments{"key", "--delay", "0"};
    for (int i = 0; i < 250; ++i)
        arguments << QString(QChar('a' + i % 26));
    arguments << "click"
              << "--repeat"
              << "150"
              << "--delay"
              << "0"
              << "1";
    for (int i = 0; i < 200; ++i)
        arguments << "mousemove_relative"
                  << "--" << QString::number(i % 2 ? 3 : -3) << "1";
    ASSERT_EQ(xdotool(arguments), 0);
    ASSERT_TRUE(waitFor([&] { return recorder.count(Type::leftMouseUp) == 150; }));
    EXPECT_EQ(recorder.count(Type::keyDown), 250u);
    EXPECT_EQ(recorder.count(Type::keyUp), 250u);
    EXPECT_EQ(recorder.count(Type::leftMouseDown), 150u);
    EXPECT_EQ(other.receivedInputEvents(), 2);

    // Switched off again, input flows as before.
    tap->setEnabled(false);
    ASSERT_EQ(xdotool({"key", "y"}), 0);
    EXPECT_TRUE(waitFor([&] { return other.receivedInputEvents() == 4; }));
}

// The server sends raw events to every client during grabs, ours included: while the lock
// holds the input only its own tap reports, so the machine hears one report per second.
TEST_F(X11EventTapTest, whileTheLockHoldsTheInputTheListeningTapReportsNothing)
{
    test::ManualClock clock;
    EventTap listening(EventTap::Mode::listen, EventTap::listenMask(), 1, backend, clock);
    EventTap lock(EventTap::Mode::block, EventTap::blockMask(), 1, backend, clock);
    int heard = 0, locked = 0;
    std::vector<quint16> heardKeys, lockedKeys;
    ASSERT_TRUE(listening.start(
        true, [&heard] { ++heard; },
        [&heardKeys](quint16 keyCode, quint64) { heardKeys.push_back(keyCode); }));
    ASSERT_TRUE(lock.start(
        true, [&locked] { ++locked; },
        [&lockedKeys](quint16 keyCode, quint64) { lockedKeys.push_back(keyCode); }));

    ASSERT_EQ(xdotool({"key", "--delay", "0", "a", "s", "d", "click", "1", "mousemove_relative", "5", "5"}),
              0);
    ASSERT_TRUE(waitFor([&] { return lockedKeys.size() == 3; }));
    EXPECT_EQ(locked, 1);

    // Released, the listening tap hears again; events reach it in order, so whatever it was
    // sent under the lock has been handled by the time it hears this key.
    lock.stop();
    ASSERT_EQ(xdotool({"key", "z"}), 0);
    ASSERT_TRUE(waitFor([&] { return !heardKeys.empty(); }));
    EXPECT_EQ(heardKeys, std::vector<quint16>{6});
    EXPECT_EQ(heard, 1);
    listening.stop();
}

// Another client holding the keyboard or the pointer (our own arm shortcut while its keys are
// down, a menu) only delays the lock: it tries again on the clock, never sleeping meanwhile,
// and tells that it holds everything only once it does.
TEST_F(X11EventTapTest, aBlockingTapTakesTheInputOnTheClockOnceAnotherClientLetsGo)
{
    using Hold = bool (test::TestXClient::*)();
    for (const Hold hold : {&test::TestXClient::grabKeyboard, &test::TestXClient::grabPointer}) {
        Recorder recorder;
        ASSERT_TRUE((other.*hold)());
        const auto tap = enabledTap(TapKind::blocking, recorder);
        ASSERT_TRUE(tap);
        int holding = 0;
        tap->whenHoldingInput([&holding] { ++holding; });
        EXPECT_FALSE(backend.isInputHeld());
        retryClock.advance(0.1);
        EXPECT_FALSE(backend.isInputHeld());
        EXPECT_EQ(holding, 0);

        other.ungrab();
        retryClock.advance(0.02);
        EXPECT_TRUE(backend.isInputHeld());
        EXPECT_EQ(holding, 1);
        EXPECT_FALSE(other.grabKeyboard());
        EXPECT_FALSE(other.grabPointer());
        tap->whenHoldingInput([&holding] { ++holding; });
        EXPECT_EQ(holding, 2);
        tap->setEnabled(false);
        EXPECT_EQ(retryClock.pendingTimers(), 0u);
    }

    // Switched off before it could hold, it forgets the waiting callback.
    Recorder recorder;
    ASSERT_TRUE(other.grabKeyboard());
    const auto tap = enabledTap(TapKind::blocking, recorder);
    bool held = false;
    tap->whenHoldingInput([&held] { held = true; });
    tap->setEnabled(false);
    other.ungrab();
    tap->setEnabled(true);
    EXPECT_TRUE(backend.isInputHeld());
    EXPECT_FALSE(held);
}

// A program already running in the session could grab the slave devices through XInput2 and
// so take every key from under the lock's grabs of the core devices.
TEST_F(X11EventTapTest, whileTheLockHoldsTheInputNoOtherClientCanGrabASlaveDevice)
{
    // xdotool types through the server's test devices, which are slaves as a real keyboard is:
    // a slave grab taken before the lock gets the keys.
    ASSERT_GT(other.grabSlaveDevices(), 0);
    ASSERT_EQ(xdotool({"key", "a"}), 0);
    ASSERT_TRUE(waitFor([&] { return other.receivedDeviceEvents() == 2; }));
    other.ungrabSlaveDevices();

    Recorder recorder;
    const auto tap = enabledTap(TapKind::blocking, recorder);
    ASSERT_TRUE(tap);
    ASSERT_TRUE(backend.isInputHeld());
    EXPECT_EQ(other.grabSlaveDevices(), 0);
    ASSERT_EQ(xdotool({"key", "--delay", "0", "s", "shift+d", "click", "1"}), 0);
    ASSERT_TRUE(waitFor([&] { return recorder.count(Type::leftMouseUp) == 1; }));
    EXPECT_EQ(recorder.keyDowns(), (std::vector<std::pair<quint64, quint64>>{{1, 0}, {2, Flag::shift}}));
    EXPECT_EQ(other.receivedDeviceEvents(), 2);
    EXPECT_EQ(other.receivedInputEvents(), 0);
}

// A keyboard or mouse plugged in while the lock holds is held before anyone else can take it
// for good: a grab that gets in first is let go here, and the lock must then hold it.
TEST_F(X11EventTapTest, aDeviceAddedWhileTheLockHoldsIsHeldToo)
{
    Recorder recorder;
    const auto tap = enabledTap(TapKind::blocking, recorder);
    ASSERT_TRUE(tap);
    ASSERT_EQ(other.grabSlaveDevices(), 0);
    ASSERT_TRUE(other.addMasterDevices("plugged"));
    EXPECT_TRUE(waitFor([&] {
        retryClock.advance(0.02);
        if (other.grabSlaveDevices() == 0)
            return true;
        other.ungrabSlaveDevices();
        return false;
    }));
}

// A slave device that another client grabbed first cannot be taken from it: the lock holds
// the rest and takes that one as soon as it is let go.
TEST_F(X11EventTapTest, aSlaveDeviceHeldElsewhereIsTakenOnTheClockOnceItIsLetGo)
{
    ASSERT_GT(other.grabSlaveDevices(), 0);
    Recorder recorder;
    const auto tap = enabledTap(TapKind::blocking, recorder);
    ASSERT_TRUE(tap);
    bool holdsAll = false;
    tap->whenHoldingInput([&holdsAll] { holdsAll = true; });
    EXPECT_TRUE(backend.isInputHeld());
    retryClock.advance(0.1);
    EXPECT_EQ(retryClock.pendingTimers(), 1u);
    EXPECT_FALSE(holdsAll);

    other.ungrabSlaveDevices();
    retryClock.advance(0.02);
    EXPECT_EQ(retryClock.pendingTimers(), 0u);
    EXPECT_TRUE(holdsAll);
    EXPECT_EQ(other.grabSlaveDevices(), 0);
    ASSERT_EQ(xdotool({"key", "x"}), 0);
    ASSERT_TRUE(waitFor([&] { return recorder.keyDowns().size() == 1; }));
    EXPECT_EQ(other.receivedDeviceEvents(), 0);
}

// Any program in the session can close another client's connection (xkill does). A tap whose
// connection is killed connects again and takes the input again; the interruption counts as
// input, since whatever came meanwhile went unseen.
TEST_F(X11EventTapTest, aTapWhoseConnectionIsKilledConnectsAgainAndReportsInput)
{
    other.showFocusedWindow();
    for (const EventTap::Mode mode : {EventTap::Mode::listen, EventTap::Mode::block}) {
        SCOPED_TRACE(mode == EventTap::Mode::listen ? "listening" : "blocking");
        test::ManualClock clock;
        EventTap tap(mode, mode == EventTap::Mode::listen ? EventTap::listenMask() : EventTap::blockMask(), 1,
                     backend, clock);
        int inputs = 0;
        std::vector<quint16> keyDowns;
        const std::vector<unsigned long> before = other.connectedClients();
        ASSERT_TRUE(tap.start(
            true, [&inputs] { ++inputs; },
            [&keyDowns](quint16 keyCode, quint64) { keyDowns.push_back(keyCode); }));
        // The first report opens the debounce interval; the next one must wait for it.
        ASSERT_EQ(xdotool({"key", "a"}), 0);
        ASSERT_TRUE(waitFor([&] { return inputs == 1; }));
        clock.advance(1);

        ASSERT_EQ(other.killClientsBut(before), 1);
        ASSERT_TRUE(waitFor([&] { return inputs == 2; }));
        if (mode == EventTap::Mode::block) {
            EXPECT_TRUE(backend.isInputHeld());
            EXPECT_FALSE(other.grabKeyboard());
            EXPECT_EQ(other.grabSlaveDevices(), 0);
        }
        ASSERT_EQ(xdotool({"key", "b"}), 0);
        ASSERT_TRUE(waitFor([&] { return keyDowns.size() == 2; }));
        EXPECT_EQ(keyDowns, (std::vector<quint16>{0, 11}));
        tap.stop();
        EXPECT_FALSE(backend.isInputHeld());
    }
    // The listening tap let the other client have its two keys, the lock none.
    EXPECT_EQ(other.receivedInputEvents(), 4);
}

TEST_F(X11EventTapTest, whenTheServerBreaksTheGrabsTheTapIsToldAndTakesThemAgain)
{
    // Control+Alt+keypad-divide releases every grab when the keymap has the break actions.
    ASSERT_EQ(test::runOnDisplay(server.display(), "setxkbmap", {"-option", "grab:break_actions"}), 0);
    other.showFocusedWindow();
    Recorder recorder;
    std::unique_ptr<platform::EventTapPort> tap;
    tap = backend.createTap(TapKind::blocking, everyType, [&](const TapEvent& event) {
        recorder.events.push_back(event);
        if (event.type == Type::tapDisabledByUserInput)
            tap->setEnabled(true); // as the tap's owner answers the notice
        return true;
    });
    ASSERT_TRUE(tap);
    tap->setEnabled(true);

    ASSERT_EQ(xdotool({"key", "XF86Ungrab"}), 0);
    ASSERT_TRUE(waitFor([&] { return recorder.count(Type::tapDisabledByUserInput) == 1; }));
    const int receivedWhileUngrabbed = other.receivedInputEvents();

    ASSERT_EQ(xdotool({"key", "b"}), 0);
    ASSERT_TRUE(
        waitFor([&] { return recorder.count(Type::keyUp) >= 1 && recorder.keyDowns().back().first == 11; }));
    EXPECT_EQ(other.receivedInputEvents(), receivedWhileUngrabbed);
    EXPECT_EQ(recorder.count(Type::tapDisabledByUserInput), 1u);
}

TEST_F(X11EventTapTest, withoutADisplayEveryTapIsRefused)
{
    X11EventTapBackend noDisplay(retryClock, test::absentXDisplay);
    Recorder recorder;
    EXPECT_FALSE(noDisplay.createTap(TapKind::listenOnly, everyType, recorder.callback()));
    EXPECT_FALSE(noDisplay.createTap(TapKind::blocking, everyType, recorder.callback()));
}

TEST_F(X11EventTapTest, plainTypingThatPassesTheLockReachesTheTypingReceiver)
{
    other.showFocusedWindow();
    CollectingReceiver receiver;
    backend.setTypingReceiver(&receiver);
    test::ManualClock clock;
    EventTap lock(EventTap::Mode::block, EventTap::blockMask(), 1, backend, clock);
    std::vector<quint16> keyDowns;
    ASSERT_TRUE(
        lock.start(true, nullptr, [&keyDowns](quint16 keyCode, quint64) { keyDowns.push_back(keyCode); }));

    lock.setPassesTyping(true);
    ASSERT_EQ(xdotool({"key", "--delay", "0", "p", "shift+w", "ctrl+a", "super+d", "Return"}), 0);
    ASSERT_TRUE(waitFor([&] { return keyDowns.size() == 5; }));
    EXPECT_EQ(keyDowns, (std::vector<quint16>{35, 13, 0, 2, 36}));
    ASSERT_EQ(receiver.keys.size(), 3u);
    EXPECT_EQ(receiver.keys[0].text, "p");
    EXPECT_EQ(receiver.keys[1].text, "W");
    EXPECT_EQ(receiver.keys[1].flags, Flag::shift);
    EXPECT_EQ(receiver.keys[2].keyCode, 36);

    lock.setPassesTyping(false);
    ASSERT_EQ(xdotool({"key", "q"}), 0);
    ASSERT_TRUE(waitFor([&] { return keyDowns.size() == 6; }));
    EXPECT_EQ(receiver.keys.size(), 3u);
    EXPECT_EQ(other.receivedInputEvents(), 0);
    backend.setTypingReceiver(nullptr);
}

TEST_F(X11EventTapTest, aCallbackMayStopTheLockWhileMoreEventsWait)
{
    other.showFocusedWindow();
    test::ManualClock clock;
    EventTap lock(EventTap::Mode::block, EventTap::blockMask(), 1, backend, clock);
    int keyDowns = 0;
    ASSERT_TRUE(lock.start(true, nullptr, [&](quint16, quint64) {
        ++keyDowns;
        lock.stop();
    }));
    ASSERT_EQ(xdotool({"key", "--delay", "0", "a", "b", "c", "d"}), 0);
    ASSERT_TRUE(waitFor([&] { return !lock.isLive(); }));
    // The grabs went with the tap, so later input reaches the other client again.
    ASSERT_EQ(xdotool({"key", "e"}), 0);
    EXPECT_TRUE(waitFor([&] { return other.receivedInputEvents() >= 2; }));
    EXPECT_EQ(keyDowns, 1);
}

} // namespace
