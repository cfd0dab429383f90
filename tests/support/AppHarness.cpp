/*
 * Launches the real app binary under a private X server, its own system and session buses and
 * temporary XDG folders, then drives it with xdotool and xset and inspects it through /proc. Its
 * stderr flows through readAvailable() into m_lines, which waitForLine() scans, and every step
 * that waits on the app is built on that scan. Settings, the camera photo, the browser list and
 * the file limit are written to the environment or to disk, so they must come before start().
 * stopAndMeasure() waits until the app catches the signal before sending it, and its result feeds
 * stop() and the timing check at the end.
 */
#include "support/AppHarness.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QtEndian>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include "platform/UserDefaults.h"
#include "support/LoopbackPushService.h"

#include <QDir>
#include <QDirIterator>
#include <QSet>

namespace vellomar::test {

namespace {

// Whether the process has set a handler for `signal` (SigCgt in /proc/<pid>/status).
bool catches(qint64 pid, int signal)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (!line.startsWith("SigCgt:"))
            continue;
        bool isNumber = false;
        const quint64 mask = line.mid(7).trimmed().toULongLong(&isNumber, 16);
        // SigCgt is a hex mask with bit signal-1 set per caught signal: SIGTERM (15) is bit 14,
        // value 0x4000.
        return isNumber && (mask & (quint64(1) << (signal - 1)));
    }
    return false;
}

QStringList descriptorLinks(qint64 pid)
{
    QStringList links;
    const QString descriptors = QStringLiteral("/proc/%1/fd/").arg(pid);
    for (const QString& descriptor : QDir(descriptors).entryList(QDir::System | QDir::NoDotAndDotDot)) {
        // Read as it stands: Qt would make "socket:[inode]" a path.
        char target[64] = {};
        // readlink writes no terminating NUL and returns -1 on failure, which the next line turns
        // into an empty entry; targets longer than 63 bytes are cut.
        const ssize_t length =
            ::readlink(QFile::encodeName(descriptors + descriptor).constData(), target, sizeof target - 1);
        links << QString::fromLatin1(target, length > 0 ? length : 0);
    }
    return links;
}

} // namespace

QRegularExpression logText(const QString& text)
{
    return QRegularExpression(QRegularExpression::escape(text));
}

AppHarness::AppHarness() : m_environment(QProcessEnvironment::systemEnvironment())
{
    QDir(m_home.path()).mkpath(QStringLiteral("config"));
    QDir(m_home.path()).mkpath(QStringLiteral("data"));
    QDir(m_home.path()).mkpath(QStringLiteral("cache"));
    QDir(m_home.path()).mkpath(QStringLiteral("runtime"));
    // Owner-only permissions, as the XDG base directory rules require of a runtime folder.
    QFile::setPermissions(m_home.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_environment.insert(QStringLiteral("DISPLAY"), m_xServer.display());
    m_environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_systemBus.address());
    m_environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_sessionBus.address());
    m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome());
    m_environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome());
    m_environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_home.filePath(QStringLiteral("cache")));
    m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.filePath(QStringLiteral("runtime")));
    m_environment.insert(QStringLiteral("VELLOMAR_LOG_PRIVATE"), QStringLiteral("1"));
    m_environment.insert(QStringLiteral("VELLOMAR_LOG_TO_STDERR"), QStringLiteral("1"));
    m_environment.insert(QStringLiteral("VELLOMAR_LOG_DEBUG"), QStringLiteral("1"));
    m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
}

AppHarness::~AppHarness()
{
    if (isRunning())
        stop();
}

QStringList AppHarness::incidentSummaries() const
{
    QStringList found;
    QDirIterator files(dataHome(), {QStringLiteral("incident.json")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext())
        found << files.next();
    return found;
}

void AppHarness::setSetting(const QString& key, const QString& value)
{
    platform::UserDefaults(configHome() + QStringLiteral("/Vellomar/defaults.json")).setString(key, value);
}

void AppHarness::setEmergencyCode(const QString& digits)
{
    // The salt is placed before the digits in the hashed text and stored as upper-case UUID text;
    // the hash is stored as lower-case hex SHA-256.
    const QString salt = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString hash = QString::fromLatin1(
        QCryptographicHash::hash((salt + digits).toUtf8(), QCryptographicHash::Sha256).toHex());
    setSetting(QStringLiteral("emergencyCodeSalt"), salt);
    setSetting(QStringLiteral("emergencyCodeHash"), hash);
}

void AppHarness::setCameraPhoto(const QString& photo)
{
    // imagefreeze repeats the one decoded PNG frame as a 30 fps stream; a path containing a double
    // quote would break the quoted location.
    setSetting(QStringLiteral("cameraSourcePipeline"),
               QStringLiteral("filesrc location=\"%1\" ! pngdec ! imagefreeze ! capsfilter "
                              "caps=video/x-raw,framerate=30/1")
                   .arg(photo));
}

bool AppHarness::armWithShortcut()
{
    return pressArmShortcut() &&
           waitForLine(QRegularExpression(QStringLiteral("\\] app: input locked$")), 10000);
}

bool AppHarness::pressArmShortcut()
{
    // The app installs the shortcut once it has finished launching: press until it answers.
    QDeadlineTimer deadline(15000);
    // Each round presses once and then listens for 300 ms, so within 15 s there are roughly fifty
    // presses; an xdotool failure ends the loop at once.
    while (!deadline.hasExpired()) {
        if (runWithDisplay(QStringLiteral("xdotool"),
                           {QStringLiteral("key"), QStringLiteral("ctrl+alt+super+a")}) != 0)
            return false;
        // waitForLine also rechecks lines logged earlier, so an arm line already printed answers
        // at once.
        if (waitForLine(QRegularExpression(QStringLiteral("\\] app: arm shortcut$")), 300))
            return true;
    }
    return false;
}

bool AppHarness::wakeScreen()
{
    return runWithDisplay(QStringLiteral("xset"), {QStringLiteral("s"), QStringLiteral("activate")}) == 0 &&
           runWithDisplay(QStringLiteral("xset"), {QStringLiteral("s"), QStringLiteral("reset")}) == 0;
}

QString AppHarness::startIncident()
{
    const QRegularExpression started(QStringLiteral("incident: incident (\\S+) started by wake$"));
    if (!wakeScreen() || !waitForLine(started, 15000))
        return {};
    // When more than one incident has started, the id of the earliest logged one is returned.
    return started.match(m_lines.filter(started).constFirst()).captured(1);
}

bool AppHarness::startIncidentAlerting(int browsers)
{
    // Short-circuits in order: a failed start skips arming, and so on down the chain.
    return start() && armWithShortcut() &&
           waitForLine(logText(QStringLiteral("web-push: %1 browser(s) for alerts").arg(browsers)), 5000) &&
           !startIncident().isEmpty();
}

bool AppHarness::pressKeys(const QStringList& keys)
{
    return runWithDisplay(QStringLiteral("xdotool"), QStringList{QStringLiteral("key")} + keys) == 0;
}

bool AppHarness::start(const QStringList& launcher)
{
    if (!m_xServer.isRunning() || !m_systemBus.isRunning() || !m_sessionBus.isRunning())
        return false;
    const QString binary = QStringLiteral(VELLOMAR_BINARY);
    // With {"nohup"}, nohup is run with the binary as its only argument.
    m_process =
        launcher.isEmpty() ? startApp(binary, {}) : startApp(launcher.first(), launcher.mid(1) << binary);
    // Log lines arrive on stderr, so readAllStandardError and waitForReadyRead watch that channel.
    m_process->setReadChannel(QProcess::StandardError);
    return m_process->state() == QProcess::Running;
}

std::unique_ptr<QProcess> AppHarness::startApp(const QString& program, const QStringList& arguments) const
{
    if (!m_openFileLimit)
        return startChildProcess(program, arguments, m_environment);
    const rlim_t limit = rlim_t(*m_openFileLimit);
    // Soft and hard limit are set alike; exit status 127 marks a child that could not lower its
    // limit.
    return startChildProcess(program, arguments, m_environment, [limit] {
        const rlimit descriptors{limit, limit};
        if (::setrlimit(RLIMIT_NOFILE, &descriptors) != 0)
            ::_exit(127);
    });
}

bool AppHarness::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

qint64 AppHarness::pid() const
{
    // 0 when nothing was started, so the /proc readers below then look for /proc/0 and report 0.
    return m_process ? m_process->processId() : 0;
}

int AppHarness::threadCount() const
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid()));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("Threads:"))
            return line.mid(8).trimmed().toInt();
    }
    return 0;
}

int AppHarness::openDescriptors() const
{
    return int(descriptorLinks(pid()).size());
}

int AppHarness::nameServerSockets(const QHostAddress& server) const
{
    // The tables print an IPv4 address as the number its bytes, in network order, make here.
    const QByteArray remote = server.isNull()
                                  ? QByteArray(":0035")
                                  : QByteArray::number(qToBigEndian(server.toIPv4Address()), 16)
                                            .toUpper()
                                            .rightJustified(8, '0') +
                                        ":0035";
    QSet<QString> ownSockets;
    static const QRegularExpression socket(QStringLiteral("^socket:\\[(\\d+)\\]$"));
    // /proc/<pid>/net lists every socket of the network namespace, so only inodes among this
    // process's own descriptors are counted.
    for (const QString& link : descriptorLinks(pid())) {
        if (const QRegularExpressionMatch inode = socket.match(link); inode.hasMatch())
            ownSockets.insert(inode.captured(1));
    }
    int waiting = 0;
    for (const char* table : {"udp", "tcp"}) {
        QFile sockets(QStringLiteral("/proc/%1/net/%2").arg(pid()).arg(QLatin1String(table)));
        if (!sockets.open(QIODevice::ReadOnly))
            continue;
        // "sl local_address rem_address st ... uid timeout inode ...", addresses as hex "ADDR:PORT".
        for (const QByteArray& line : sockets.readAll().split('\n').mid(1)) {
            // After simplified(), field 2 is rem_address and field 9 is the inode; the blank last
            // line and short rows fail the size check.
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() > 9 && fields[2].endsWith(remote) &&
                ownSockets.contains(QString::fromLatin1(fields[9])))
                ++waiting;
        }
    }
    return waiting;
}

bool AppHarness::setBrowserList(const QJsonArray& subscriptions)
{
    const QString cloudFolder = dataHome() + QStringLiteral("/Vellomar/Cloud");
    const QByteArray file = browserListFile(subscriptions);
    QFile record(cloudFolder + QStringLiteral("/web-push-devices.json"));
    return QDir().mkpath(cloudFolder) && record.open(QIODevice::WriteOnly) &&
           record.write(file) == file.size();
}

void AppHarness::readAvailable()
{
    if (!m_process)
        return;
    // m_partial keeps a line that has no newline yet: after reading "ab\ncd", "ab" is stored and
    // "cd" waits for more.
    m_partial += m_process->readAllStandardError();
    qsizetype newline;
    while ((newline = m_partial.indexOf('\n')) >= 0) {
        m_lines << QString::fromUtf8(m_partial.left(newline));
        m_partial.remove(0, newline + 1);
    }
}

bool AppHarness::waitForLine(const QRegularExpression& pattern, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // Starts from the first line, so every earlier line can match; after that, each round checks
    // only the lines that are new.
    qsizetype checked = 0;
    while (true) {
        readAvailable();
        for (; checked < m_lines.size(); ++checked) {
            if (pattern.match(m_lines[checked]).hasMatch())
                return true;
        }
        // Lines are read before the liveness check, so a line printed just before exit still
        // counts.
        if (deadline.hasExpired() || !isRunning())
            return false;
        // Waits in slices of at most 100 ms, so an exit or the deadline is noticed soon.
        m_process->waitForReadyRead(int(std::min<qint64>(deadline.remainingTime(), 100)));
    }
}

QStringList AppHarness::lines()
{
    readAvailable();
    return m_lines;
}

QStringList AppHarness::errorLines()
{
    return lines().filter(QRegularExpression(QStringLiteral("^vellomar \\[error\\]")));
}

int AppHarness::stop(int signal)
{
    return stopAndMeasure(signal).exitCode;
}

AppHarness::Ending AppHarness::stopAndMeasure(int signal)
{
    Ending ending;
    if (!m_process)
        return ending;
    if (m_process->state() == QProcess::Running) {
        // A signal that comes before the app has set its handler ends it at once, as a crash:
        // on a busy machine the app may not have reached that far yet.
        QDeadlineTimer started(15000);
        while (!catches(m_process->processId(), signal) && !started.hasExpired() &&
               m_process->state() == QProcess::Running)
            QThread::msleep(20);
        // The signal is handled once the event loop runs, which on a busy machine can be some
        // seconds after start; quitting itself takes milliseconds.
        QElapsedTimer sinceSignal;
        sinceSignal.start();
        ::kill(pid_t(m_process->processId()), signal);
        const bool finished = m_process->waitForFinished(15000);
        ending.afterSignal = std::chrono::milliseconds(sinceSignal.elapsed());
        // Killed after the timeout: exitCode stays -1 and afterSignal is at least 15 s.
        if (!finished) {
            qWarning("the app did not quit within 15 s of signal %d: killed", signal);
            m_process->kill();
            m_process->waitForFinished(3000);
            readAvailable();
            return ending;
        }
    }
    readAvailable();
    // A process ended by an uncaught signal counts as a crash here, leaving exitCode at -1.
    if (m_process->exitStatus() != QProcess::NormalExit) {
        qWarning("the app crashed (exit code %d)", m_process->exitCode());
        return ending;
    }
    ending.exitCode = m_process->exitCode();
    return ending;
}

AppHarness::OtherStart AppHarness::startAgain(int timeoutMs)
{
    OtherStart other;
    // The second process gets the same environment and file limit as the first; only its stderr is
    // read, and only once it has ended or been stopped.
    const std::unique_ptr<QProcess> process = startApp(QStringLiteral(VELLOMAR_BINARY), {});
    if (process->waitForFinished(timeoutMs) && process->exitStatus() == QProcess::NormalExit)
        other.exitCode = process->exitCode();
    else
        stopChildProcess(process.get());
    other.lines = QString::fromUtf8(process->readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
    return other;
}

int AppHarness::runWithDisplay(const QString& program, const QStringList& arguments)
{
    return runOnDisplay(m_xServer.display(), program, arguments);
}

void expectCodeAndSignalTakeEffectAtOnce(AppHarness& app, const QString& digits)
{
    constexpr qint64 codeToDisarmMs = 2000;
    constexpr qint64 signalToEndMs = 3000;
    QStringList keys{QStringLiteral("ctrl+alt+super+d")};
    // Each digit is its own key press: "2468" gives the shortcut followed by 2, 4, 6 and 8.
    for (const QChar digit : digits)
        keys << QString(digit);
    ASSERT_TRUE(app.pressKeys(keys));
    QElapsedTimer sinceReturn;
    // The timer starts before Return is sent, so the xdotool call is counted in the figure.
    sinceReturn.start();
    ASSERT_TRUE(app.pressKeys({QStringLiteral("Return")}));
    // Waited for well past the bound, so that a slow figure is still measured.
    const bool disarmed =
        app.waitForLine(logText(QStringLiteral("app: disarmed with the emergency code")), 15000);
    const qint64 disarmMs = sinceReturn.elapsed();
    std::printf("Return to disarm: %lld ms\n", static_cast<long long>(disarmMs));
    ::testing::Test::RecordProperty("codeToDisarmMs", int(disarmMs));
    // ASSERT_* leaves this function on failure, so the stop measurement below is skipped when
    // disarming fails.
    ASSERT_TRUE(disarmed) << app.lines().join('\n').toStdString();
    EXPECT_LE(disarmMs, codeToDisarmMs);

    // The app is stopped here in every run that gets this far, and its exit code and time are
    // checked.
    const AppHarness::Ending ending = app.stopAndMeasure(SIGTERM);
    std::printf("SIGTERM to end: %lld ms\n", static_cast<long long>(ending.afterSignal.count()));
    ::testing::Test::RecordProperty("signalToEndMs", int(ending.afterSignal.count()));
    EXPECT_EQ(ending.exitCode, 0) << app.lines().join('\n').toStdString();
    EXPECT_LE(ending.afterSignal.count(), signalToEndMs);
}

} // namespace vellomar::test
