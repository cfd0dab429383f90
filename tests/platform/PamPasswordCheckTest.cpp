/*
 * Tests PamPasswordCheck, which runs a helper program with the password on its standard input and
 * takes the helper's outcome as the verdict. Each check is built from a helper path, a user name
 * and a directory of PAM service files inside a temporary folder. One test uses the real helper
 * with pam_unix against accounts it creates, which needs root. The other tests run small shell
 * scripts as the helper to pin down the arguments, the input, the length limit, killed or
 * cancelled helpers, a missing helper, and the fallback from the app's own service file to the
 * login one.
 */
#include "platform/linux/auth/PamPasswordCheck.h"
#include "support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

using namespace vellomar;
using platform::PamPasswordCheck;

namespace {

const QString owner = QStringLiteral("vellomar-owner");
const QString ownerPassword = QStringLiteral("correct horse 7");
const QString otherUser = QStringLiteral("vellomar-other");
const QString otherPassword = QStringLiteral("other secret 9");

// Blocks in QCoro::waitFor until the coroutine ends, and passes the password as UTF-8 bytes.
bool check(PamPasswordCheck& passwordCheck, const QString& password, platform::TaskHandle task = {})
{
    return QCoro::waitFor(passwordCheck.check(password.toUtf8(), task));
}

void writeFile(const QString& path, const QByteArray& content, bool executable = false)
{
    QFile file(path);
    // A failed ASSERT here only returns from this helper, and the calling test goes on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    // The owner execute bit is needed because the file is run directly, with the shebang choosing
    // /bin/sh.
    if (executable)
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
}

// A local account with a known password, made once (the first test process to get here wins;
// later ones find it).
bool ensureUser(const QString& name, const QString& password)
{
    // An existing account is kept as it is, and its password is not set again.
    if (::getpwnam(name.toLocal8Bit().constData()))
        return true;
    // -M creates no home directory, and the nologin shell prevents logging in. The exit code is
    // ignored, because the final getpwnam decides the result.
    QProcess::execute(QStringLiteral("useradd"), {QStringLiteral("-M"), QStringLiteral("-s"),
                                                  QStringLiteral("/usr/sbin/nologin"), name});
    QProcess chpasswd;
    chpasswd.start(QStringLiteral("chpasswd"));
    // chpasswd reads name:password lines. Closing the write channel gives it end-of-file so that
    // it finishes.
    chpasswd.write((name + QLatin1Char(':') + password + QLatin1Char('\n')).toUtf8());
    chpasswd.closeWriteChannel();
    chpasswd.waitForFinished();
    return ::getpwnam(name.toLocal8Bit().constData()) != nullptr;
}

class PamPasswordCheckTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    // Initialised after folder, which is declared first, so filePath already has the temporary
    // directory.
    QString serviceDirectory = folder.filePath(QStringLiteral("pam.d"));

    void SetUp() override { QDir().mkpath(serviceDirectory); }

    PamPasswordCheck makeCheck(const QString& helper, const QString& user = owner)
    {
        return PamPasswordCheck({helper, user, serviceDirectory});
    }
    // A stand-in helper: a shell script.
    QString fakeHelper(const char* body)
    {
        const QString path = folder.filePath(QStringLiteral("helper"));
        writeFile(path, QByteArray("#!/bin/sh\n") + body + '\n', true);
        return path;
    }
};

TEST_F(PamPasswordCheckTest, acceptsOnlyTheOwnersOwnPassword)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "creating the test accounts needs root";
    ASSERT_TRUE(ensureUser(owner, ownerPassword));
    ASSERT_TRUE(ensureUser(otherUser, otherPassword));
    // pam_unix checks the local password database, and nodelay skips the pause after a failure so
    // the wrong cases finish quickly.
    writeFile(serviceDirectory + QStringLiteral("/vellomar"), "auth required pam_unix.so nodelay\n");
    PamPasswordCheck passwordCheck = makeCheck(QStringLiteral(VELLOMAR_AUTH_HELPER));
    ASSERT_TRUE(passwordCheck.isAvailable());

    // Besides plainly wrong, empty and other-account passwords, there are near misses: one
    // character added, one removed, and a NUL followed by more text, which must not be cut short
    // at the NUL.
    const std::vector<std::pair<QString, bool>> cases{
        {ownerPassword, true},
        {QStringLiteral("wrong"), false},
        {QString(), false},
        {otherPassword, false},
        {ownerPassword + QLatin1Char('x'), false},
        {ownerPassword.chopped(1), false},
        {ownerPassword + QChar(0) + QStringLiteral("anything"), false},
    };
    for (const auto& [password, accepted] : cases)
        EXPECT_EQ(check(passwordCheck, password), accepted) << password.toStdString();

    // The other account's own password works only when that account is the one checked.
    PamPasswordCheck otherCheck = makeCheck(QStringLiteral(VELLOMAR_AUTH_HELPER), otherUser);
    EXPECT_TRUE(check(otherCheck, otherPassword));
}

TEST_F(PamPasswordCheckTest, theAppChecksTheAccountThatRunsIt)
{
    const passwd* self = ::getpwuid(::getuid());
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(PamPasswordCheck::defaultConfiguration().userName, QString::fromLocal8Bit(self->pw_name));
}

TEST_F(PamPasswordCheckTest, thePasswordReachesTheHelperOnItsInputOnly)
{
    // An empty service file is enough for the service to be found, and the script alone decides
    // the verdict.
    writeFile(serviceDirectory + QStringLiteral("/vellomar"), "");
    // Accepts when standard input holds exactly the password and no argument does.
    PamPasswordCheck passwordCheck = makeCheck(fakeHelper(
        R"sh([ "$1" = vellomar ] && [ "$2" = vellomar-owner ] || exit 1
           for a in "$@"; do case "$a" in *secret*) exit 1;; esac; done
           [ "$(cat)" = "top secret" ])sh"));
    EXPECT_TRUE(check(passwordCheck, QStringLiteral("top secret")));
    EXPECT_FALSE(check(passwordCheck, QStringLiteral("top secret!")));

    // Longer than the helper reads: refused, never cut short.
    PamPasswordCheck acceptsAnything = makeCheck(fakeHelper("cat >/dev/null"));
    // The script accepts any input, yet 4096 characters are refused while 4095 pass. So the
    // refusal does not come from the script's exit status.
    EXPECT_TRUE(check(acceptsAnything, QString(4095, QLatin1Char('x'))));
    EXPECT_FALSE(check(acceptsAnything, QString(4096, QLatin1Char('x'))));
}

TEST_F(PamPasswordCheckTest, aHelperThatDiesOrIsCancelledNeverCountsAsSuccess)
{
    writeFile(serviceDirectory + QStringLiteral("/vellomar"), "");
    // The script reads its input and then kills itself with SIGKILL, so exit 0 never runs. A death
    // by signal has to count as failure.
    PamPasswordCheck killed = makeCheck(fakeHelper("cat >/dev/null; kill -KILL $$; exit 0"));
    EXPECT_FALSE(check(killed, QStringLiteral("anything")));

    const QString pidFile = folder.filePath(QStringLiteral("helper.pid"));
    PamPasswordCheck hanging = makeCheck(
        fakeHelper(("echo $$ > '" + pidFile + "'; cat >/dev/null; exec sleep 60").toLocal8Bit().constData()));
    platform::TaskHandle task;
    auto verdict = hanging.check("anything", task);
    QByteArray pid;
    // Tries for about ten seconds in total, 1000 times at 10 ms each, until the script has written
    // its pid.
    for (int attempt = 0; attempt < 1000 && pid.isEmpty(); ++attempt) {
        QThread::msleep(10);
        QFile file(pidFile);
        pid = file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
    }
    ASSERT_FALSE(pid.isEmpty());
    task.cancel();
    EXPECT_FALSE(QCoro::waitFor(std::move(verdict)));
    // Signal 0 only tests whether the process exists. ESRCH means it is gone and reaped, because
    // an unreaped zombie would still be found.
    EXPECT_TRUE(::kill(pid_t(pid.toInt()), 0) == -1 && errno == ESRCH) << "the killed helper was reaped";

    PamPasswordCheck missing = makeCheck(folder.filePath(QStringLiteral("no-such-helper")));
    EXPECT_FALSE(missing.isAvailable());
    EXPECT_FALSE(check(missing, QStringLiteral("anything")));
}

TEST_F(PamPasswordCheckTest, fallsBackToTheLoginStackAndSaysSoOnce)
{
    test::LogCapture logs;
    // The script succeeds only when its first argument is login, so the later successful check
    // shows that the fallback service is the one passed to the helper.
    PamPasswordCheck passwordCheck = makeCheck(fakeHelper(R"([ "$1" = login ])"));
    // No service file exists yet, so there is no service name and the check fails.
    EXPECT_EQ(passwordCheck.serviceName(), QString());
    EXPECT_FALSE(passwordCheck.isAvailable());
    EXPECT_FALSE(check(passwordCheck, QStringLiteral("anything")));

    writeFile(serviceDirectory + QStringLiteral("/login"), "");
    // Writing the file takes effect on the same object, so the service is looked up again on each
    // call.
    EXPECT_EQ(passwordCheck.serviceName(), "login");
    EXPECT_TRUE(passwordCheck.isAvailable());
    EXPECT_TRUE(check(passwordCheck, QStringLiteral("anything")));
    // One auth message over the whole test, although the service was looked up several times after
    // the fallback.
    EXPECT_EQ(logs.messages(QStringLiteral("auth")).size(), 1);

    writeFile(serviceDirectory + QStringLiteral("/vellomar"), "");
    // Once the app's own file exists, it is chosen over login.
    EXPECT_EQ(passwordCheck.serviceName(), "vellomar");
}

} // namespace
