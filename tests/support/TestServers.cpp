/*
 * Starts and stops helper processes for tests and builds two private servers on top of them.
 * startChildProcess launches a program that gets SIGTERM when the test process dies, and
 * stopChildProcess ends one with SIGTERM, then SIGKILL after a grace period. TestXServer and
 * TestDbusDaemon each read the first line their server writes to stdout, a display number or a bus
 * address, to learn how to reach it. runOnDisplay runs a one-off tool against a given display.
 */
#include "support/TestServers.h"

#include <QDeadlineTimer>

#include <csignal>
#include <sys/prctl.h>

namespace vellomar::test {

namespace {

// Joins partial reads until a newline arrives, so a line written in pieces comes back whole;
// returns empty on timeout or when the process ends first.
QString readFirstLine(QProcess& process, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QByteArray buffer;
    while (!deadline.hasExpired()) {
        if (process.canReadLine() || process.waitForReadyRead(int(deadline.remainingTime()))) {
            buffer += process.readLine();
            if (buffer.endsWith('\n'))
                return QString::fromUtf8(buffer).trimmed();
        }
        if (process.state() == QProcess::NotRunning)
            break;
    }
    return {};
}

} // namespace

// A null or already stopped process is left alone; otherwise SIGTERM gets `graceMs`, then SIGKILL
// gets up to three more seconds.
void stopChildProcess(QProcess* process, int graceMs)
{
    if (!process || process->state() == QProcess::NotRunning)
        return;
    process->terminate();
    if (!process->waitForFinished(graceMs)) {
        process->kill();
        process->waitForFinished(3000);
    }
}

std::unique_ptr<QProcess> startChildProcess(const QString& program, const QStringList& arguments,
                                            const QProcessEnvironment& environment,
                                            const std::function<void()>& inChild)
{
    auto process = std::make_unique<QProcess>();
    process->setProgram(program);
    process->setArguments(arguments);
    process->setProcessEnvironment(environment);
    // The modifier runs in the forked child before exec. PR_SET_PDEATHSIG makes Linux send the
    // child SIGTERM when the thread that started it dies, so helpers do not outlive a crashed
    // test.
    process->setChildProcessModifier([inChild] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // As a desktop session starts a program, whatever this test was started with (nohup, a
        // background job): an ignored signal stays ignored across exec.
        for (const int signal : {SIGHUP, SIGINT, SIGTERM})
            ::signal(signal, SIG_DFL);
        if (inChild)
            inChild();
    });
    process->start();
    // The process is returned even if it did not start; its state is then NotRunning, which the
    // first-line readers below notice and stop on.
    process->waitForStarted(5000);
    return process;
}

int runOnDisplay(const QString& display, const QString& program, const QStringList& arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Only DISPLAY differs from this process's environment, so the tool sees everything else the
    // test has set.
    environment.insert(QStringLiteral("DISPLAY"), display);
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForFinished(30000))
        return -1;
    return process.exitCode();
}

TestXServer::TestXServer(const QString& screens)
{
    // No autorepeat (-r): on a busy machine xdotool's press and release of one key can come
    // far enough apart for the server to repeat the key, and a code typed once arrives twice.
    QStringList arguments{QStringLiteral("-displayfd"), QStringLiteral("1"),
                          QStringLiteral("-nolisten"),  QStringLiteral("tcp"),
                          QStringLiteral("-noreset"),   QStringLiteral("-r")};
    int index = 0;
    // Each space-separated screen becomes its own numbered -screen: "1280x800x24 1024x768x16"
    // gives screen 0 and screen 1.
    for (const QString& screen : screens.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        arguments << QStringLiteral("-screen") << QString::number(index++) << screen;
    m_process = startChildProcess(QStringLiteral("Xvfb"), arguments);
    m_process->setReadChannel(QProcess::StandardOutput);
    // With -displayfd 1, Xvfb writes the display number it chose to stdout once it is ready, e.g.
    // "3", which gives ":3". On failure the line is empty, m_display stays empty and isRunning()
    // is false.
    const QString number = readFirstLine(*m_process, 10000);
    if (!number.isEmpty())
        m_display = QLatin1Char(':') + number;
}

TestXServer::~TestXServer()
{
    stopChildProcess(m_process.get());
}

void TestXServer::exportDisplay() const
{
    qputenv("DISPLAY", m_display.toLocal8Bit());
}

TestDbusDaemon::TestDbusDaemon()
{
    m_process = startChildProcess(QStringLiteral("dbus-daemon"),
                                  {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                   QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
    m_process->setReadChannel(QProcess::StandardOutput);
    // Empty when the daemon printed no address within ten seconds, which makes isRunning() false.
    m_address = readFirstLine(*m_process, 10000);
}

TestDbusDaemon::~TestDbusDaemon()
{
    stopChildProcess(m_process.get());
}

} // namespace vellomar::test
