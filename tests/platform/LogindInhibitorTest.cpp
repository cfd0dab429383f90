/*
 * Tests that LogindInhibitor takes a blocking logind inhibitor lock over D-Bus and gives it back.
 * FakeLogin1 is exported on a private test bus under the login1 name. It records each Inhibit
 * call's arguments and keeps the read end of a pipe, returning the write end as the lock.
 * lockReleased polls that read end, so the test sees the lock as dropped only after every copy of
 * the write end is closed. The second test runs once with no logind on the bus and once with a
 * connection that is not connected.
 */
#include "platform/linux/session/LogindInhibitor.h"
#include "support/LogCapture.h"
#include "support/TestServers.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QDeadlineTimer>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

using namespace vellomar;

namespace {

// logind's Inhibit on a private bus: hands out the write end of a pipe and watches the read end,
// which sees end-of-file once every copy of the lock has been closed.
class FakeLogin1 : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    // The four Inhibit arguments of the latest call, in the order what, who, why and mode. It
    // stays empty until the first call.
    QStringList lastCall;
    // Read end of the latest pipe, closed by the destructor. It stays -1 until an Inhibit call
    // succeeds.
    int readEnd = -1;

    ~FakeLogin1() override
    {
        if (readEnd >= 0)
            ::close(readEnd);
    }

    bool lockReleased() const
    {
        pollfd fd{readEnd, POLLIN, 0};
        // A zero timeout makes poll return at once, and POLLHUP means no write end is left open.
        // With readEnd at -1, poll ignores the entry and returns 0, so the answer is false.
        return ::poll(&fd, 1, 0) == 1 && (fd.revents & POLLHUP);
    }

public slots:
    Q_SCRIPTABLE QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                                 const QString& mode)
    {
        lastCall = {what, who, why, mode};
        int fds[2];
        // If the pipe cannot be made, the caller gets an invalid descriptor and readEnd keeps its
        // old value.
        if (::pipe(fds) != 0)
            return {};
        readEnd = fds[0];
        QDBusUnixFileDescriptor lock(fds[1]); // keeps its own copy
        ::close(fds[1]);
        return lock;
    }
};

TEST(LogindInhibitorTest, holdsABlockingLockWhileEngaged)
{
    test::TestDbusDaemon bus;
    ASSERT_TRUE(bus.isRunning());
    QDBusConnection serviceSide = QDBusConnection::connectToBus(bus.address(), QStringLiteral("fake-login1"));
    FakeLogin1 login1;
    ASSERT_TRUE(serviceSide.registerService(QStringLiteral("org.freedesktop.login1")));
    ASSERT_TRUE(serviceSide.registerObject(QStringLiteral("/org/freedesktop/login1"), &login1,
                                           QDBusConnection::ExportScriptableSlots));

    platform::LogindInhibitor inhibitor(QDBusConnection::connectToBus(bus.address(), QStringLiteral("app")));
    QSignalSpy settled(&inhibitor, &platform::LogindInhibitor::settled);
    inhibitor.engage();
    ASSERT_TRUE(settled.wait(5000));
    EXPECT_TRUE(inhibitor.isHeld());
    ASSERT_EQ(login1.lastCall.size(), 4);
    EXPECT_EQ(
        login1.lastCall[0],
        "shutdown:sleep:idle:handle-power-key:handle-suspend-key:handle-hibernate-key:handle-lid-switch");
    EXPECT_EQ(login1.lastCall[3], "block");
    // The inhibitor still holds its copy of the write end, so the read end sees no hangup yet.
    EXPECT_FALSE(login1.lockReleased());

    inhibitor.release();
    EXPECT_FALSE(inhibitor.isHeld());
    // The bus threads drop their copies of the descriptor on their own time.
    QDeadlineTimer deadline(5000);
    // Each round destroys any objects queued with deleteLater before polling again, and the loop
    // stops after at most five seconds.
    while (!login1.lockReleased() && !deadline.hasExpired()) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    EXPECT_TRUE(login1.lockReleased());
}

TEST(LogindInhibitorTest, withoutLogindTheFailureIsLoggedOnce)
{
    test::LogCapture logs;
    test::TestDbusDaemon bus;
    platform::LogindInhibitor inhibitor(QDBusConnection::connectToBus(bus.address(), QStringLiteral("app2")));
    QSignalSpy settled(&inhibitor, &platform::LogindInhibitor::settled);
    // Two failed rounds: the error has to be logged after the first engage and not again after the
    // second.
    for (int i = 0; i < 2; ++i) {
        inhibitor.engage();
        ASSERT_TRUE(settled.wait(5000));
        inhibitor.release();
    }
    EXPECT_FALSE(inhibitor.isHeld());
    EXPECT_EQ(logs.messages("kiosk", platform::LogLevel::error).size(), 1);

    // A connection named after a connection that was never opened is not connected, so engage has
    // no bus to call.
    platform::LogindInhibitor noBus(QDBusConnection(QStringLiteral("not connected")));
    noBus.engage(); // no system bus at all: nothing to hold, nothing thrown
    EXPECT_FALSE(noBus.isHeld());
}

} // namespace

#include "LogindInhibitorTest.moc"
