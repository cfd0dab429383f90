/*
 * Runs a private D-Bus session bus and, on request, a keyring daemon serving the Secret Service on
 * it, for one test process. The constructor writes the bus configuration into a temporary home,
 * starts dbus-daemon, reads the address it prints and exports it as DBUS_SESSION_BUS_ADDRESS, so
 * the object must exist before anything in the process first connects to the session bus.
 * startKeyring, storePassword and keyringRuns all reach that bus, either through environment() or
 * through the stored address. The destructor stops the keyring before the bus.
 */
#include "support/TestSecretService.h"

#include "support/TestServers.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

namespace vellomar::test {

namespace {

// A session bus without service directories: nothing is started on demand, so a stopped
// keyring stays stopped.
const QByteArray busConfiguration =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Written to the keyring daemon's stdin at every start, so the login keyring created at the first
// start is unlocked with the same password at each later one.
const QString keyringPassword = QStringLiteral("test keyring");

// Waits up to ten seconds for a whole line of output, giving up early once the process stops
// running; it then returns whatever is buffered, trimmed, which is empty when nothing came.
QString readLine(QProcess& process)
{
    QDeadlineTimer deadline(10000);
    while (!process.canReadLine() && !deadline.hasExpired() && process.state() == QProcess::Running)
        process.waitForReadyRead(int(deadline.remainingTime()));
    return QString::fromUtf8(process.readLine()).trimmed();
}

} // namespace

// A function-local static, built at the first call and destroyed at process exit, so every test in
// the process shares one bus.
TestSecretService& TestSecretService::shared()
{
    static TestSecretService service;
    return service;
}

TestSecretService::TestSecretService()
{
    QDir(m_home.path()).mkpath("data");
    // The runtime folder is made owner-only (0700), as the XDG base directory rules require of
    // XDG_RUNTIME_DIR.
    QDir(m_home.path()).mkpath("run");
    QFile::setPermissions(m_home.filePath("run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile configuration(m_home.filePath("bus.conf"));
    if (configuration.open(QIODevice::WriteOnly))
        configuration.write(busConfiguration);
    configuration.close();
    // With --print-address=1 the daemon writes its address to stdout, and that first line becomes
    // m_busAddress.
    m_bus = startChildProcess("dbus-daemon", {"--config-file=" + configuration.fileName(), "--nofork",
                                              "--nopidfile", "--print-address=1"});
    m_bus->setReadChannel(QProcess::StandardOutput);
    m_busAddress = readLine(*m_bus);
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_busAddress.toUtf8());
}

TestSecretService::~TestSecretService()
{
    // The keyring is stopped first, while the bus is still up, because stopKeyring polls that bus
    // until the service name is gone.
    stopKeyring();
    stopChildProcess(m_bus.get());
}

QProcessEnvironment TestSecretService::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DBUS_SESSION_BUS_ADDRESS", m_busAddress);
    // HOME and the XDG folders point into the temporary directory, so the keyring's files are
    // created there and not in the user's own home.
    environment.insert("HOME", m_home.path());
    environment.insert("XDG_DATA_HOME", m_home.filePath("data"));
    environment.insert("XDG_RUNTIME_DIR", m_home.filePath("run"));
    return environment;
}

bool TestSecretService::keyringRuns() const
{
    // Qt reuses an open connection of the same name, so repeated polls share one connection to the
    // private bus.
    const QDBusConnection bus = QDBusConnection::connectToBus(m_busAddress, "test-secret-service");
    // With no service directories configured, the name can only be owned by a keyring that was
    // started explicitly.
    return bus.interface() && bus.interface()->isServiceRegistered("org.freedesktop.secrets");
}

bool TestSecretService::startKeyring()
{
    if (m_keyring && m_keyring->state() == QProcess::Running)
        return true;
    // --unlock reads the login keyring's password from stdin, creating the keyring at first.
    m_keyring = startChildProcess("gnome-keyring-daemon",
                                  {"--foreground", "--unlock", "--components=secrets"}, environment());
    m_keyring->write(keyringPassword.toUtf8());
    m_keyring->waitForBytesWritten(5000);
    m_keyring->closeWriteChannel();
    QDeadlineTimer deadline(10000);
    // Polls every 20 ms for up to ten seconds, and stops early if the daemon exits, which returns
    // false.
    while (!deadline.hasExpired() && m_keyring->state() == QProcess::Running) {
        if (keyringRuns())
            return true;
        QThread::msleep(20);
    }
    return false;
}

void TestSecretService::stopKeyring()
{
    stopChildProcess(m_keyring.get());
    // Waits up to five seconds for the name to leave the bus, so a keyringRuns() call right
    // afterwards reports false.
    QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired() && keyringRuns())
        QThread::msleep(20);
}

bool TestSecretService::storePassword(const QString& applicationId, const QString& account,
                                      const QString& password)
{
    QProcess tool;
    tool.setProcessEnvironment(environment());
    // secret-tool reads the secret from stdin; closing the write channel after the password ends
    // that input. The application and account attributes are the keys the item is stored under.
    tool.start("secret-tool",
               {"store", "--label=Vellomar cloud", "application", applicationId, "account", account});
    tool.write(password.toUtf8());
    tool.closeWriteChannel();
    // Counts as stored only when the tool ended normally with exit code 0 within ten seconds.
    return tool.waitForFinished(10000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

} // namespace vellomar::test
