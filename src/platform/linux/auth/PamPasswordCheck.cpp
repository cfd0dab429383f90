/*
 * Checks the running user's account password by starting a separate helper program, giving it the
 * PAM service name and user name as arguments and the password on its standard input, then
 * answering from its exit status. check is an ordinary function that returns a task, so the
 * service lookup, the pipe write and the helper start all happen before the caller gets the task.
 * Only the wait for the exit is suspended, in awaitVerdict, which owns the process. Cancelling the
 * caller's task handle kills the helper.
 */
#include "platform/linux/auth/PamPasswordCheck.h"

#include "platform/Logger.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <qcoro/qcorosignal.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <memory>

namespace vellomar::platform {

namespace {
const Logger log(QStringLiteral("auth"));

const QString ownService = QStringLiteral("vellomar");
const QString fallbackService = QStringLiteral("login");
const QString systemServiceDirectory = QStringLiteral("/etc/pam.d");
constexpr int helperStartTimeoutMs = 5000;
// What the helper reads at most; also far below a pipe's capacity, so the write never blocks.
constexpr qsizetype maximumPasswordBytes = 4095;

QString realUserName()
{
    // getuid gives the real user, not the effective one; with no password entry the name is empty,
    // which makes isAvailable false and check refuse.
    const passwd* entry = ::getpwuid(::getuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

// Loops over short writes and retries calls interrupted by a signal; a write of zero bytes or any
// other error answers false.
bool writeAll(int fd, const char* data, qsizetype size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

// Waits for the helper's verdict; the process dies with this frame at the latest.
QCoro::Task<bool> awaitVerdict(std::unique_ptr<QProcess> helper, std::shared_ptr<void> cancelRegistration)
{
    // A process that has already ended emits no further finished signal, so it is only awaited
    // while it still runs.
    if (helper->state() != QProcess::NotRunning)
        co_await qCoro(helper.get(), &QProcess::finished);
    // Dropped before the process is destroyed at the end of this frame, so the kill callback,
    // which holds a raw pointer, cannot run on a freed process.
    cancelRegistration.reset();
    // A helper killed by cancellation or by a signal ends with a crash exit and so answers false.
    co_return helper->exitStatus() == QProcess::NormalExit && helper->exitCode() == 0;
}

// A task already finished with false, used for refusals found before any helper starts.
QCoro::Task<bool> refuse()
{
    co_return false;
}
} // namespace

PamPasswordCheck::Configuration PamPasswordCheck::defaultConfiguration()
{
    QString helper = QCoreApplication::applicationDirPath() + QStringLiteral("/vellomar-auth-helper");
    // Prefers the helper in the running program's own folder; otherwise the path built into the
    // program.
    if (!QFileInfo(helper).isExecutable())
        helper = QStringLiteral(VELLOMAR_INSTALLED_AUTH_HELPER);
    return {helper, realUserName(), {}};
}

PamPasswordCheck::PamPasswordCheck(Configuration configuration) : m_configuration(std::move(configuration)) {}

QString PamPasswordCheck::serviceName() const
{
    const QString directory = m_configuration.serviceDirectory.isEmpty() ? systemServiceDirectory
                                                                         : m_configuration.serviceDirectory;
    // Example: with no serviceDirectory, /etc/pam.d/vellomar wins; without it /etc/pam.d/login is
    // used; with neither the answer is empty.
    if (QFileInfo::exists(directory + QLatin1Char('/') + ownService))
        return ownService;
    if (!QFileInfo::exists(directory + QLatin1Char('/') + fallbackService))
        return {};
    // The flag is mutable so the notice is logged once per object even though this method is
    // const.
    if (!m_hasLoggedFallback) {
        m_hasLoggedFallback = true;
        log.notice("no vellomar PAM service: checking passwords with the login auth stack");
    }
    return fallbackService;
}

bool PamPasswordCheck::isAvailable() const
{
    return !m_configuration.userName.isEmpty() && QFileInfo(m_configuration.helperPath).isExecutable() &&
           !serviceName().isEmpty();
}

QCoro::Task<bool> PamPasswordCheck::check(const QByteArray& password, TaskHandle task)
{
    const QString service = serviceName();
    // A password longer than maximumPasswordBytes is refused before any process starts, which
    // keeps the write below the pipe's capacity.
    if (service.isEmpty() || m_configuration.userName.isEmpty() || task.isCancelled() ||
        password.size() > maximumPasswordBytes)
        return refuse();

    // The password goes through a pipe of our own: it never reaches the helper's arguments,
    // and no copy stays behind in a Qt buffer.
    int passwordPipe[2];
    if (::pipe2(passwordPipe, O_CLOEXEC) != 0)
        return refuse();
    const bool written = writeAll(passwordPipe[1], password.constData(), password.size());
    ::close(passwordPipe[1]);
    if (!written) {
        ::close(passwordPipe[0]);
        return refuse();
    }

    QStringList arguments{service, m_configuration.userName};
    if (!m_configuration.serviceDirectory.isEmpty())
        arguments << m_configuration.serviceDirectory;
    auto helper = std::make_unique<QProcess>();
    helper->setProgram(m_configuration.helperPath);
    helper->setArguments(arguments);
    helper->setStandardOutputFile(QProcess::nullDevice());
    helper->setStandardErrorFile(QProcess::nullDevice());
    const int readEnd = passwordPipe[0];
    // Runs in the child between fork and exec: the read end becomes standard input (dup2 gives the
    // copy no close-on-exec flag), and the child is killed if this process dies.
    helper->setChildProcessModifier([readEnd] {
        ::dup2(readEnd, STDIN_FILENO);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    });
    helper->start(QIODevice::ReadOnly);
    // Blocks the main thread for at most five seconds while the helper starts.
    const bool started = helper->waitForStarted(helperStartTimeoutMs);
    ::close(readEnd);
    if (!started) {
        log.error("password check helper failed to start: %s", helper->errorString());
        return refuse();
    }

    QProcess* running = helper.get();
    auto registration = task.onCancel([running] { running->kill(); });
    return awaitVerdict(std::move(helper), std::move(registration));
}

} // namespace vellomar::platform
