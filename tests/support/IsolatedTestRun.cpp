/*
 * Runs the current gtest case again in a child process placed in new user, mount and, when asked,
 * network namespaces. The parent prepares everything the child needs in a Namespaces value: the id
 * maps, and bind mounts that include temporary files for Setup::files. It also prepares an
 * environment that carries a marker plus the prefixed values. QProcess's child-process modifier
 * runs enterNamespaces between fork and exec, where any failure prints one line through write()
 * and exits with 125. Whether namespaces work is probed once per network choice by starting `true`
 * the same way, and the answer is cached.
 */
#include "support/IsolatedTestRun.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vellomar::test {

namespace {

// inChild checks only that this variable is present, whatever its value.
const char childFlag[] = "VELLOMAR_TEST_ISOLATED_RUN";
// A value named "word" travels as this prefix followed by "word", so it cannot clash with other
// variables.
const QString valuePrefix = QStringLiteral("VELLOMAR_TEST_VALUE_");
// The child's exit code when it could not enter its namespaces.
constexpr int setupFailed = 125;

// What the child does between fork and exec, all of it prepared before: nothing may be allocated
// there, as another thread of the test may have held the allocator's lock at the fork.
struct Namespaces {
    bool ownNetwork = false;
    // Maps root inside to the caller's own id, one id only; uid 1000 gives "0 1000 1".
    QByteArray uidMap;
    QByteArray gidMap;
    std::vector<std::pair<QByteArray, QByteArray>> bindMounts; // source, target

    // Built in the parent, so that every byte the child writes already exists before the fork.
    explicit Namespaces(bool withOwnNetwork)
        : ownNetwork(withOwnNetwork), uidMap("0 " + QByteArray::number(::getuid()) + " 1"),
          gidMap("0 " + QByteArray::number(::getgid()) + " 1")
    {
    }
};

void writeError(const char* text)
{
    // Calls write(2) directly instead of stdio, which may lock or allocate; the result is ignored
    // because the child is about to exit anyway.
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text, std::strlen(text));
}

// Says on the child's output which step failed and why, and ends the child.
[[noreturn]] void failStep(const char* step, const char* detail = "")
{
    // Saved first, because the writes below may change errno.
    const int error = errno;
    writeError("isolated test run: ");
    writeError(step);
    writeError(detail);
    writeError(": ");
    writeError(::strerrordesc_np(error));
    writeError("\n");
    ::_exit(setupFailed);
}

void writeProcFile(const char* path, const QByteArray& content)
{
    const int file = ::open(path, O_WRONLY | O_CLOEXEC);
    // A partial write counts as failure; failStep never returns, so the close below runs only on
    // success.
    if (file < 0 || ::write(file, content.constData(), size_t(content.size())) != content.size())
        failStep("writing ", path);
    ::close(file);
}

void bringUpLoopback()
{
    // Any socket in the new network namespace can carry the interface ioctls; the flags are read
    // first so that setting IFF_UP keeps the others.
    const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    // IFNAMSIZ - 1 keeps the zeroed last byte as the terminator.
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (socket < 0 || ::ioctl(socket, SIOCGIFFLAGS, &request) != 0)
        failStep("reading loopback's flags");
    request.ifr_flags = short(request.ifr_flags | IFF_UP);
    if (::ioctl(socket, SIOCSIFFLAGS, &request) != 0)
        failStep("bringing loopback up");
    ::close(socket);
}

void enterNamespaces(const Namespaces& namespaces)
{
    // The user namespace is created together with the others and owns them, which gives the child
    // the rights it needs to mount and to configure its network.
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS | (namespaces.ownNetwork ? CLONE_NEWNET : 0)) != 0)
        failStep("unshare");
    // Without privileges on the machine, a process maps only its own ids, and its groups only once
    // it has given up setgroups().
    writeProcFile("/proc/self/setgroups", "deny");
    // Each map file takes a single write; afterwards the child is uid 0 and gid 0 inside.
    writeProcFile("/proc/self/uid_map", namespaces.uidMap);
    writeProcFile("/proc/self/gid_map", namespaces.gidMap);
    // Mounts made here must not reach the machine's namespace through shared propagation.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        failStep("making the mounts private");
    // Mounts are made in order, so a later target below an earlier one lies on top of it;
    // Setup::files come last.
    for (const auto& [source, target] : namespaces.bindMounts) {
        if (::mount(source.constData(), target.constData(), nullptr, MS_BIND, nullptr) != 0)
            failStep("bind mount over ", target.constData());
    }
    // A new network namespace starts with loopback down.
    if (namespaces.ownNetwork)
        bringUpLoopback();
    // Set last: entering a user namespace clears it. The child must not outlive the test.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
}

void print(const QByteArray& output)
{
    std::fwrite(output.constData(), 1, size_t(output.size()), stdout);
    // Flushing keeps the forwarded output in order with gtest's own stdout.
    std::fflush(stdout);
}

QString probe(bool ownNetwork)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The lambda holds its own copy of the prepared namespaces until the fork.
    child.setChildProcessModifier([namespaces = Namespaces(ownNetwork)] { enterNamespaces(namespaces); });
    child.start(QStandardPaths::findExecutable(QStringLiteral("true")), {});
    if (!child.waitForFinished(30000))
        return QStringLiteral("a child entering namespaces did not end");
    // On failure the merged output holds failStep's line, such as "isolated test run: unshare:
    // <reason>".
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return QString::fromLocal8Bit(child.readAll()).trimmed();
    return {};
}

} // namespace

bool IsolatedTestRun::inChild()
{
    return qEnvironmentVariableIsSet(childFlag);
}

QString IsolatedTestRun::value(const QString& name)
{
    return qEnvironmentVariable((valuePrefix + name).toUtf8().constData());
}

QString IsolatedTestRun::unavailableReason(bool ownNetwork)
{
    // The cache is shared by every thread of the process; each flag is probed at most once, and
    // later calls return the same text.
    static std::mutex mutex;
    static std::map<bool, QString> reasons;
    const std::lock_guard lock(mutex);
    if (!reasons.contains(ownNetwork))
        reasons[ownNetwork] = probe(ownNetwork);
    return reasons[ownNetwork];
}

bool IsolatedTestRun::runsHere(QString& unavailable, const Setup& setup)
{
    // In the child, the test body that follows is the real test.
    if (inChild())
        return true;
    unavailable = unavailableReason(setup.ownNetwork);
    if (unavailable.isEmpty()) {
        // EXPECT, so a failing child fails this test without aborting it; false is answered either
        // way so the caller returns.
        EXPECT_TRUE(runCurrentTest(setup));
    }
    return false;
}

bool IsolatedTestRun::runCurrentTest(const Setup& setup)
{
    Namespaces namespaces(setup.ownNetwork);
    for (const BindMount& mount : setup.bindMounts)
        namespaces.bindMounts.emplace_back(QFile::encodeName(mount.source), QFile::encodeName(mount.target));
    // The folder lives until this method returns, after the child has ended, so the bind sources
    // exist for the whole run.
    const QTemporaryDir folder;
    int fileNumber = 0;
    for (const auto& [target, content] : setup.files) {
        // Sources are named 0, 1, ... in map order, which is sorted by target path.
        const QString source = QDir(folder.path()).filePath(QString::number(fileNumber++));
        QFile file(source);
        if (!folder.isValid() || !file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
            ADD_FAILURE() << "the file to lie over " << target.toStdString() << " could not be written";
            return false;
        }
        namespaces.bindMounts.emplace_back(QFile::encodeName(source), QFile::encodeName(target));
    }

    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // For example "Suite.name": it serves as the filter and as the name looked for in the OK line.
    const QByteArray testName = QByteArray(test->test_suite_name()) + '.' + test->name();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Starts from the whole current environment, so the child inherits it.
    environment.insert(QString::fromLatin1(childFlag), QStringLiteral("1"));
    for (const auto& [name, value] : setup.values)
        environment.insert(valuePrefix + name, value);

    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Captures its own copy of namespaces, so it does not depend on this stack frame after the
    // fork.
    child.setChildProcessModifier([namespaces] { enterNamespaces(namespaces); });
    // A test run by its full name runs even when disabled; its output is read below.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=") + QString::fromUtf8(testName),
                 QStringLiteral("--gtest_also_run_disabled_tests"), QStringLiteral("--gtest_color=no")});
    if (!child.waitForStarted(30000)) {
        ADD_FAILURE() << "the isolated run did not start: " << child.errorString().toStdString();
        return false;
    }
    QByteArray output;
    const auto forwardOutput = [&child, &output] {
        const QByteArray received = child.readAll();
        print(received);
        output += received;
    };
    const QDeadlineTimer deadline(setup.timeLimit);
    while (child.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        // Returns on new output, on exit or at the deadline; whatever arrived is printed and kept.
        child.waitForReadyRead(int(deadline.remainingTime()));
        forwardOutput();
    }
    const bool finished = child.state() == QProcess::NotRunning;
    if (!finished) {
        // Killed after overrunning its time, then waited for so that its last output can still be
        // read.
        child.kill();
        child.waitForFinished(5000);
    }
    // Collects output that arrived after the last round of the loop.
    forwardOutput();
    if (!finished) {
        ADD_FAILURE() << "the isolated run did not end within " << setup.timeLimit.count() << " ms";
    }
    // A filter that selects nothing passes as well: the child must have run the test.
    return finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 &&
           output.contains("[       OK ] " + testName + " (");
}

} // namespace vellomar::test
