/*
 * Tests of IsolatedTestRun itself, each written in two halves. Outside the child, a test skips
 * when namespaces are unavailable; otherwise it calls runCurrentTest and then checks that the
 * machine is unchanged. Inside the child, which is the same test run again by name, it checks what
 * the namespaces provide. Values cross between the halves through Setup::values, and the last test
 * expects failing and overrunning children to be reported.
 */
#include "support/IsolatedTestRun.h"
#include "support/TestServers.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <unistd.h>

using vellomar::test::IsolatedTestRun;
using namespace std::chrono_literals;

namespace {

// Content unlike a machine's usual file, so reading it inside shows the mount took effect.
const QByteArray privateResolvConf = "nameserver 127.0.0.9\n";

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(IsolatedTestRunTest, theChildIsRootAndSeesItsFilesFoldersAndValuesWhileTheMachineKeepsItsOwn)
{
    if (!IsolatedTestRun::inChild()) {
        if (const QString reason = IsolatedTestRun::unavailableReason(false); !reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
        // Read before the run and compared after it, to show the machine's own file is untouched.
        const QByteArray machines = contentOf("/etc/resolv.conf");
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        QFile marker(QDir(folder.path()).filePath("marker"));
        // 6 is the byte length of "inside".
        ASSERT_TRUE(marker.open(QIODevice::WriteOnly) && marker.write("inside") == 6);
        marker.close();
        EXPECT_TRUE(IsolatedTestRun::runCurrentTest({
            .bindMounts = {{folder.path(), "/etc/ssl/certs"}},
            .files = {{"/etc/resolv.conf", privateResolvConf}},
            .values = {{"word", "naïve value"}, {"empty", ""}},
        }));
        EXPECT_EQ(contentOf("/etc/resolv.conf"), machines);
        EXPECT_FALSE(QFile::exists("/etc/ssl/certs/marker"));
        return;
    }
    // The caller's uid is mapped to 0 in the child's user namespace.
    EXPECT_EQ(::geteuid(), 0u);
    EXPECT_EQ(contentOf("/etc/resolv.conf"), privateResolvConf);
    // Only "marker": the folder mount hides the machine's own certificates completely.
    EXPECT_EQ(QDir("/etc/ssl/certs").entryList(QDir::Files), QStringList{"marker"});
    // Non-ASCII text and an empty value both arrive intact through the environment.
    EXPECT_EQ(IsolatedTestRun::value("word"), "naïve value");
    EXPECT_EQ(IsolatedTestRun::value("empty"), "");
}

TEST(IsolatedTestRunTest, aChildWithItsOwnNetworkHasLoopbackAndNothingOfTheMachines)
{
    if (!IsolatedTestRun::inChild()) {
        if (const QString reason = IsolatedTestRun::unavailableReason(true); !reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
        QTcpServer machines;
        // A server on the machine's loopback; its port is handed to the child, which must not
        // reach it.
        ASSERT_TRUE(machines.listen(QHostAddress::LocalHost));
        EXPECT_TRUE(IsolatedTestRun::runCurrentTest(
            {.ownNetwork = true, .values = {{"machinesPort", QString::number(machines.serverPort())}}}));
        return;
    }
    QTcpSocket toMachine;
    toMachine.connectToHost(QHostAddress::LocalHost,
                            quint16(IsolatedTestRun::value("machinesPort").toUInt()));
    // In its own network, nothing listens on that port, so the connection fails.
    EXPECT_FALSE(toMachine.waitForConnected(5000));

    // Root of its own network: a privileged port on another loopback address.
    QTcpServer own;
    ASSERT_TRUE(own.listen(QHostAddress("127.0.0.2"), 53)) << own.errorString().toStdString();
    QTcpSocket toOwn;
    toOwn.connectToHost(QHostAddress("127.0.0.2"), 53);
    EXPECT_TRUE(toOwn.waitForConnected(5000));
}

TEST(IsolatedTestRunTest, anXServerAndABusStartedInAChildWithItsOwnNetworkServeIt)
{
    if (!IsolatedTestRun::inChild()) {
        if (const QString reason = IsolatedTestRun::unavailableReason(true); !reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
        EXPECT_TRUE(IsolatedTestRun::runCurrentTest({.ownNetwork = true}));
        return;
    }
    // Started inside because ones outside cannot be reached from the child's own network.
    const vellomar::test::TestXServer xServer;
    ASSERT_TRUE(xServer.isRunning());
    EXPECT_EQ(vellomar::test::runOnDisplay(xServer.display(), "xset", {"q"}), 0);

    const vellomar::test::TestDbusDaemon bus;
    ASSERT_TRUE(bus.isRunning());
    const QDBusConnection connection = QDBusConnection::connectToBus(bus.address(), "isolated");
    EXPECT_TRUE(connection.isConnected()) << connection.lastError().message().toStdString();
    QDBusConnection::disconnectFromBus("isolated");
}

TEST(IsolatedTestRunTest, aChildThatFailsOrOverrunsItsTimeFailsTheRun)
{
    if (!IsolatedTestRun::inChild()) {
        if (const QString reason = IsolatedTestRun::unavailableReason(false); !reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
        // Announced so that the failure output that follows in the log is not taken for a real
        // failure.
        std::printf("A failing child and a killed one follow, on purpose.\n");
        EXPECT_FALSE(IsolatedTestRun::runCurrentTest({.values = {{"outcome", "fail"}}}));
        // The timeout adds a nonfatal failure inside runCurrentTest, which this macro expects; a
        // child that fails adds none here and only makes the call answer false.
        EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(IsolatedTestRun::runCurrentTest(
                                    {.values = {{"outcome", "hang"}}, .timeLimit = 500ms})),
                                "did not end within 500 ms");
        return;
    }
    // Sleeps well past the 500 ms limit, so the parent kills the child before it reaches the
    // failure below.
    if (IsolatedTestRun::value("outcome") == "hang")
        QThread::sleep(60);
    ADD_FAILURE() << "the child fails, as asked";
}

} // namespace
