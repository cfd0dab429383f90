/*
 * Drives WakeTrigger against the real Linux notification center, using a private D-Bus daemon as
 * the system bus and a private X server. PrepareForSleep(false) sent from the connection owning
 * the login1 name marks the end of sleep, and xset activating the screen saver makes the screens
 * wake. Each test starts a trigger with a callback that records the kinds it fires, provokes
 * signals and pumps the event loop until the expected count arrives. The fixture gives the
 * watcher, the fake logind and an impostor their own named connections, which TearDown
 * disconnects.
 */
#include "alarm/WakeTrigger.h"
#include "platform/linux/wake/LinuxWorkspaceNotificationCenter.h"
#include "support/TestServers.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QTest>
#include <gtest/gtest.h>

using namespace vellomar;
using platform::WorkspaceNotification;

namespace {

// The bus name the fake logind claims; the impostor case shows that the same signal from another
// connection fires nothing.
const QString login1Service = QStringLiteral("org.freedesktop.login1");

// A private system bus with a fake logind on it and a private X server, watched by the
// real notification center.
class WakeTriggerTest : public ::testing::Test {
protected:
    // Each guard fails the test early when a server could not start or the fake logind cannot take
    // the name.
    void SetUp() override
    {
        ASSERT_TRUE(systemBus.isRunning());
        ASSERT_TRUE(xServer.isRunning());
        ASSERT_TRUE(login1.isConnected());
        ASSERT_TRUE(login1.registerService(login1Service));
    }

    // Named connections stay in Qt's registry until disconnected, so each one is dropped here;
    // unique names keep fixtures from sharing connections.
    void TearDown() override
    {
        for (const QString& name : {watcherName, login1Name, impostorName})
            QDBusConnection::disconnectFromBus(name);
    }

    static QString uniqueName(const char* role)
    {
        // The counter is shared by every fixture in the process, so each name gets a fresh number,
        // e.g. "fake-login1-2".
        static int count = 0;
        return QStringLiteral("%1-%2").arg(QLatin1String(role)).arg(++count);
    }

    // Sends PrepareForSleep from `sender` and waits until the bus has routed it, so that
    // whatever is sent next arrives after it.
    static void prepareForSleep(QDBusConnection& sender, bool goingToSleep)
    {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                                         QStringLiteral("PrepareForSleep"));
        signal << goingToSleep;
        ASSERT_TRUE(sender.send(signal));
        // This synchronous call blocks until the daemon replies. The daemon handles one
        // connection's messages in order, so the reply comes only after the signal has been
        // routed.
        sender.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus"));
    }

    void wakeScreens()
    {
        // "activate" simulates user activity, which wakes the screen saver, and "reset" clears its
        // state. Each command runs against the private display and must exit with status 0 within
        // ten seconds.
        for (const char* command : {"activate", "reset"}) {
            QProcess xset;
            xset.start(QStringLiteral("xset"), {QStringLiteral("-display"), xServer.display(),
                                                QStringLiteral("s"), QLatin1String(command)});
            ASSERT_TRUE(xset.waitForFinished(10000));
            ASSERT_EQ(xset.exitCode(), 0);
        }
    }

    // Waits until `count` has reached `expected`, then lets whatever else is queued arrive.
    template <typename Count> static void awaitCount(const Count& count, std::size_t expected)
    {
        // Waits up to five seconds. The comparison is >=, so an overshoot passes here and the
        // caller's exact check catches any extra firings.
        EXPECT_TRUE(QTest::qWaitFor([&] { return std::size_t(count()) >= expected; }, 5000));
        // One more pass of the event loop lets firings queued behind the awaited one arrive before
        // the caller compares.
        QCoreApplication::processEvents();
    }

    Trigger::EmitCallback recordInto(std::vector<TriggerKind>& fired)
    {
        // The callback holds a reference to `fired`, so the vector must outlive the span between
        // the trigger's start and stop.
        return [&fired](TriggerKind kind) { fired.push_back(kind); };
    }

    test::TestDbusDaemon systemBus;
    test::TestXServer xServer;
    // Member order matters. The servers come before anything that reads their address or display,
    // and the names come before the connections that use them.
    QString watcherName = uniqueName("wake-watcher");
    QString login1Name = uniqueName("fake-login1");
    QString impostorName = uniqueName("impostor");
    QDBusConnection login1 = QDBusConnection::connectToBus(systemBus.address(), login1Name);
    QDBusConnection impostor = QDBusConnection::connectToBus(systemBus.address(), impostorName);
    // The center is built last, from its own watcher connection and the display name as bytes.
    platform::LinuxWorkspaceNotificationCenter center{
        QDBusConnection::connectToBus(systemBus.address(), watcherName), xServer.display().toLocal8Bit()};
};

TEST_F(WakeTriggerTest, firesOnceWhenLogindReportsTheEndOfSleep)
{
    struct Case {
        const char* signal;
        bool fromLogind;
        bool goingToSleep;
        std::size_t firings;
    };
    // Each case sends its signal and then always an end of sleep from logind, which marks that the
    // first signal has been handled. The expected list is therefore c.firings + 1 wakes; the
    // impostor case, for example, expects only the marker.
    const Case cases[] = {
        {"end of sleep", true, false, 1},
        {"start of sleep", true, true, 0},
        {"end of sleep sent by another program", false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signal);
        WakeTrigger trigger(center);
        std::vector<TriggerKind> fired;
        // An empty optional from start means the trigger started without error.
        EXPECT_EQ(trigger.start(recordInto(fired)), std::nullopt);

        prepareForSleep(c.fromLogind ? login1 : impostor, c.goingToSleep);
        prepareForSleep(login1, false); // one firing that must come last
        awaitCount([&] { return fired.size(); }, c.firings + 1);

        EXPECT_EQ(fired, std::vector<TriggerKind>(c.firings + 1, TriggerKind::wake));
        trigger.stop();
    }
}

TEST_F(WakeTriggerTest, firesOnceWhenTheScreenSaverTurnsOff)
{
    WakeTrigger trigger(center);
    int firings = 0;
    trigger.start([&firings](TriggerKind) { ++firings; });

    wakeScreens();
    awaitCount([&] { return firings; }, 1);

    EXPECT_EQ(firings, 1);
    trigger.stop();
}

TEST_F(WakeTriggerTest, aWakeThatPostsBothNotificationsFiresTwice)
{
    WakeTrigger trigger(center);
    std::vector<TriggerKind> fired;
    trigger.start(recordInto(fired));

    // Logind's end of sleep and the screens waking are separate notifications, and each one fires
    // on its own.
    prepareForSleep(login1, false);
    wakeScreens();
    awaitCount([&] { return fired.size(); }, 2);

    EXPECT_EQ(fired, (std::vector{TriggerKind::wake, TriggerKind::wake}));
    trigger.stop();
}

TEST_F(WakeTriggerTest, watchesOnlyBetweenStartAndStopWithTheFirstCallback)
{
    // Observers of their own that tell when each notification has arrived.
    int sleepEnds = 0;
    int screenWakes = 0;
    // These probes observe the center directly, so the test can wait for a notification even where
    // the trigger must not fire.
    const auto sleepProbe = center.addObserver(WorkspaceNotification::didWake, [&] { ++sleepEnds; });
    const auto screenProbe =
        center.addObserver(WorkspaceNotification::screensDidWake, [&] { ++screenWakes; });
    WakeTrigger trigger(center);
    int first = 0;
    int second = 0;
    trigger.start([&first](TriggerKind) { ++first; });
    // A second start while running is ignored, so its callback never runs.
    trigger.start([&second](TriggerKind) { ++second; });

    prepareForSleep(login1, false);
    awaitCount([&] { return sleepEnds; }, 1);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);

    trigger.stop();
    // Calling stop a second time must be harmless.
    trigger.stop();
    prepareForSleep(login1, false);
    wakeScreens();
    // Waiting on the probes shows that both notifications arrived while the trigger was stopped,
    // so first staying at 1 proves the trigger stopped watching.
    awaitCount([&] { return sleepEnds; }, 2);
    awaitCount([&] { return screenWakes; }, 1);
    EXPECT_EQ(first, 1);

    // After a stop, start takes a new callback.
    trigger.start([&second](TriggerKind) { ++second; });
    prepareForSleep(login1, false);
    awaitCount([&] { return sleepEnds; }, 3);
    EXPECT_EQ(second, 1);
    trigger.stop();
}

TEST(WakeTriggerWithoutSourcesTest, startsWithNeitherSystemBusNorXDisplay)
{
    // A QDBusConnection looked up by an unknown name is unconnected, and ":9999" is a display the
    // test expects to be absent; start must still report no error.
    platform::LinuxWorkspaceNotificationCenter center(QDBusConnection(QStringLiteral("no-such-bus")),
                                                      ":9999");
    WakeTrigger trigger(center);

    EXPECT_EQ(trigger.start([](TriggerKind) {}), std::nullopt);
    // One pass of the event loop lets any deferred failure happen before stop.
    QCoreApplication::processEvents();
    trigger.stop();
}

} // namespace
