// test-main: gui
#include "platform/linux/auth/LinuxAuthentication.h"
#include "alarm/DisarmAuthenticator.h"
#include "platform/linux/auth/AuthenticationPrompt.h"
#include "platform/linux/auth/LinuxAuthenticationContext.h"
#include "support/FakeAccountsService.h"
#include "support/FakeFprintd.h"
#include "support/TestServers.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

using namespace vellomar;
using platform::AuthenticationPolicy;
using platform::AuthenticationPrompt;
using platform::TypedKey;

namespace {

// Key codes the tests press; typed characters are sent instead as key code 0xFFFF with the
// character as text.
constexpr quint16 returnKey = 36, deleteKey = 51, escapeKey = 53;

// Shared between the coroutine and the test. The result stays empty until evaluatePolicy answers,
// and finishes() waits on exactly that.
struct Evaluation {
    std::optional<bool> result;
};

// Takes shared_ptrs so that the context and the result outlive the caller's locals while the
// coroutine is suspended.
QCoro::Task<> evaluate(std::shared_ptr<platform::AuthenticationContext> context, AuthenticationPolicy policy,
                       std::shared_ptr<Evaluation> evaluation)
{
    evaluation->result = co_await context->evaluatePolicy(policy, QStringLiteral("disarm Vellomar"));
}

// The real prompt, PAM check and fingerprint reader, over a fake fprintd on a private system bus
// and a stand-in helper that accepts the password "secret".
class LinuxAuthenticationTest : public ::testing::Test {
protected:
    // Declaration order matters: the bus exists before the fake reader registers on its address,
    // and folder exists before SetUp writes into it. The members are destroyed in reverse order.
    test::TestDbusDaemon systemBus;
    test::FakeFprintd fprintd{systemBus.address()};
    QTemporaryDir folder;
    std::unique_ptr<platform::LinuxAuthentication> authentication;

    void SetUp() override
    {
        ASSERT_TRUE(systemBus.isRunning());
        ASSERT_TRUE(fprintd.isRegistered());
        // The PAM directory holds an empty service file, and the helper script exits 0 only when
        // its standard input is exactly "secret".
        const QString pamDirectory = folder.filePath(QStringLiteral("pam.d"));
        QDir().mkpath(pamDirectory);
        QFile service(pamDirectory + QStringLiteral("/vellomar"));
        ASSERT_TRUE(service.open(QIODevice::WriteOnly));
        service.close();
        writeHelper("[ \"$(cat)\" = secret ]");
        makeAuthentication();
    }
    void makeAuthentication()
    {
        // Configuration is the helper path, the account "owner" and the PAM directory. The bus
        // connection is named "client" so that TearDown can close it by name.
        authentication = std::make_unique<platform::LinuxAuthentication>(
            platform::PamPasswordCheck::Configuration{folder.filePath(QStringLiteral("helper")),
                                                      QStringLiteral("owner"),
                                                      folder.filePath(QStringLiteral("pam.d"))},
            QDBusConnection::connectToBus(systemBus.address(), QStringLiteral("client")));
    }
    // The stand-in helper's script; read afresh by each check.
    void writeHelper(const QByteArray& body)
    {
        // Rewrites the script in place and adds the owner execute bit so that it can be run.
        QFile script(folder.filePath(QStringLiteral("helper")));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\n" + body + '\n');
        script.close();
        script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
    }
    void TearDown() override
    {
        // The authentication is dropped before its bus connection is closed.
        authentication.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    }

    // Sets the cancel title that the prompt test later expects on the cancel button. It then
    // starts the coroutine without awaiting it, so the caller can act on the prompt while the
    // evaluation is pending.
    std::shared_ptr<Evaluation> start(const std::shared_ptr<platform::AuthenticationContext>& context,
                                      AuthenticationPolicy policy)
    {
        context->setLocalizedCancelTitle(QStringLiteral("Stay armed"));
        auto evaluation = std::make_shared<Evaluation>();
        evaluate(context, policy, evaluation);
        return evaluation;
    }
    static bool finishes(const std::shared_ptr<Evaluation>& evaluation)
    {
        // Spins the event loop for up to 10 s until the coroutine has stored an answer.
        return QTest::qWaitFor([&] { return evaluation->result.has_value(); }, 10000);
    }
    void type(const QString& text)
    {
        // Sends one key per character, with key code 0xFFFF and no flags.
        for (QChar c : text)
            authentication->passedTypingReceiver().receiveTypedKey(TypedKey{0xFFFF, 0, QString(c)});
    }
    // A key press with no text, used for Return, Delete and Escape.
    void press(quint16 keyCode, quint64 flags = 0)
    {
        authentication->passedTypingReceiver().receiveTypedKey(TypedKey{keyCode, flags, {}});
    }
    static QString field(AuthenticationPrompt* prompt)
    {
        // The field label shows one bullet (U+2022) per character, never the characters
        // themselves.
        return prompt->findChild<QLabel*>(QStringLiteral("passwordField"))->text();
    }
};

TEST_F(LinuxAuthenticationTest, offersTheFingerprintOnlyWithAReaderAndEnrolledFingers)
{
    using Method = DisarmAuthenticator::Method;
    // The fingerprint method is offered only when the reader exists and fingers are enrolled;
    // either missing falls back to the password.
    const std::vector<std::tuple<bool, QStringList, Method>> cases{
        {true, {QStringLiteral("right-index-finger")}, Method::touchID},
        {true, {}, Method::password},
        {false, {QStringLiteral("right-index-finger")}, Method::password},
    };
    DisarmAuthenticator authenticator(*authentication);
    for (const auto& [hasDevice, fingers, expected] : cases) {
        fprintd.hasDevice = hasDevice;
        fprintd.enrolledFingers = fingers;
        EXPECT_EQ(QCoro::waitFor(authenticator.availableMethod()), expected);
    }
}

// Where the system's account service says the account has no password, or a locked one, no
// password typed can ever be accepted, so none is asked for. Where nothing can tell, it is.
TEST_F(LinuxAuthenticationTest, thePasswordIsNotOfferedWhenTheAccountHasNoUsablePassword)
{
    using Method = DisarmAuthenticator::Method;
    DisarmAuthenticator authenticator(*authentication);
    fprintd.hasDevice = false;
    // With no account service on the bus, the availability of a password cannot be told, so a
    // password is still offered.
    EXPECT_EQ(QCoro::waitFor(authenticator.availableMethod()), Method::password) << "no account service";
    {
        // A service that only knows another account also leaves the answer at password.
        test::FakeAccountsService strangers(systemBus.address(), QStringLiteral("someone-else"));
        ASSERT_TRUE(strangers.isRegistered());
        strangers.passwordMode = 2;
        EXPECT_EQ(QCoro::waitFor(authenticator.availableMethod()), Method::password) << "an unknown account";
    }

    test::FakeAccountsService accounts(systemBus.address(), QStringLiteral("owner"));
    ASSERT_TRUE(accounts.isRegistered());
    // Unlocked modes 0 and 1 give password and mode 2 gives none; a locked account gives none in
    // any mode.
    const std::vector<std::tuple<int, bool, Method>> cases{
        {0, false, Method::password}, {1, false, Method::password}, {2, false, Method::none},
        {0, true, Method::none},      {2, true, Method::none},
    };
    for (const auto& [passwordMode, locked, expected] : cases) {
        accounts.passwordMode = passwordMode;
        accounts.locked = locked;
        EXPECT_EQ(QCoro::waitFor(authenticator.availableMethod()), expected)
            << "password mode " << passwordMode << (locked ? ", locked" : "");
    }

    // An enrolled finger is offered whatever the password.
    fprintd.hasDevice = true;
    // The loop left the account at mode 2 and locked (no password method), yet the reader still
    // brings back the fingerprint method.
    EXPECT_EQ(QCoro::waitFor(authenticator.availableMethod()), Method::touchID);
}

// A finger that does not match may try again within the attempt, as the system's fingerprint
// login allows: each scan is started and stopped, and the reader released once at the end.
TEST_F(LinuxAuthenticationTest, fingerprintVerificationClaimsVerifiesAndReleases)
{
    const QString match = QStringLiteral("verify-match"), noMatch = QStringLiteral("verify-no-match");
    // Each case gives the statuses the fake reports in turn, the expected answer and the number of
    // scans. A retry status stays inside its scan. Three mismatches end the attempt with false
    // even though a match was queued. A disconnect or an unknown error ends it at once.
    const std::vector<std::tuple<QStringList, bool, int>> cases{
        {{match}, true, 1},
        {{QStringLiteral("verify-retry-scan"), match}, true, 1},
        {{noMatch, match}, true, 2},
        {{noMatch, QStringLiteral("verify-retry-scan"), noMatch, match}, true, 3},
        {{noMatch, noMatch, noMatch, match}, false, 3},
        {{noMatch, QStringLiteral("verify-disconnected"), match}, false, 2},
        {{QStringLiteral("verify-unknown-error"), match}, false, 1},
    };
    for (const auto& [statuses, matched, scans] : cases) {
        SCOPED_TRACE(statuses.join(',').toStdString());
        fprintd.verifyStatuses = statuses;
        fprintd.calls.clear();
        auto context = authentication->makeContext();
        const auto evaluation = start(context, AuthenticationPolicy::deviceOwnerAuthenticationWithBiometrics);
        ASSERT_TRUE(finishes(evaluation));
        EXPECT_EQ(evaluation->result, matched);
        // Expected calls: one Claim, one VerifyStart/VerifyStop pair per scan, and one Release at
        // the end.
        QStringList calls{"Claim"};
        for (int scan = 0; scan < scans; ++scan)
            calls << "VerifyStart"
                  << "VerifyStop";
        EXPECT_EQ(fprintd.calls, calls << "Release");
    }
}

TEST_F(LinuxAuthenticationTest, afterAMismatchThePromptAsksForTheFingerAgainUntilTheAttemptEnds)
{
    // After one mismatch the fake has no statuses left, so the second scan waits indefinitely.
    fprintd.verifyStatuses = {QStringLiteral("verify-no-match")}; // then nobody touches the reader
    auto context = authentication->makeContext();
    const auto evaluation = start(context, AuthenticationPolicy::deviceOwnerAuthenticationWithBiometrics);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return fprintd.calls.count(QStringLiteral("VerifyStart")) == 2; }, 10000));
    QPointer<AuthenticationPrompt> prompt = authentication->openPrompt();
    ASSERT_NE(prompt, nullptr);
    EXPECT_TRUE(prompt->findChild<QLabel*>(QStringLiteral("note"))->text().startsWith("No match"));
    EXPECT_FALSE(evaluation->result.has_value());

    // Invalidating ends the waiting scan: VerifyStop, Release and an answer of false.
    context->invalidate();
    ASSERT_TRUE(finishes(evaluation));
    EXPECT_EQ(evaluation->result, false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return fprintd.calls.contains(QStringLiteral("Release")); }, 10000));
    EXPECT_EQ(fprintd.calls,
              (QStringList{"Claim", "VerifyStart", "VerifyStop", "VerifyStart", "VerifyStop", "Release"}));
}

TEST_F(LinuxAuthenticationTest, invalidatingStopsTheVerificationAndAnswersFalse)
{
    fprintd.verifyStatuses.clear(); // nobody touches the reader
    auto context = authentication->makeContext();
    const auto evaluation = start(context, AuthenticationPolicy::deviceOwnerAuthenticationWithBiometrics);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return fprintd.calls.contains(QStringLiteral("VerifyStart")); }, 10000));
    ASSERT_NE(authentication->openPrompt(), nullptr);

    context->invalidate();
    ASSERT_TRUE(finishes(evaluation));
    EXPECT_EQ(evaluation->result, false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return fprintd.calls.contains(QStringLiteral("Release")); }, 10000));
    EXPECT_EQ(fprintd.calls, (QStringList{"Claim", "VerifyStart", "VerifyStop", "Release"}));
    // The prompt goes away once the attempt has ended.
    EXPECT_TRUE(QTest::qWaitFor([&] { return authentication->openPrompt() == nullptr; }, 1000));
}

TEST_F(LinuxAuthenticationTest, passedTypingFillsTheMaskedFieldAndReturnChecksIt)
{
    auto context = authentication->makeContext();
    const auto evaluation = start(context, AuthenticationPolicy::deviceOwnerAuthentication);
    QPointer<AuthenticationPrompt> prompt = authentication->openPrompt();
    ASSERT_NE(prompt, nullptr);
    EXPECT_TRUE(prompt->isVisible());
    EXPECT_EQ(prompt->findChild<QPushButton*>(QStringLiteral("cancelButton"))->text(), "Stay armed");

    type(QStringLiteral("nope"));
    // "nope" minus one character by Delete leaves three bullets.
    press(deleteKey);
    EXPECT_EQ(field(prompt), QString(3, QChar(0x2022)));
    // A wrong password keeps the evaluation pending, shows a note and clears both the stored
    // password and the field.
    press(returnKey);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return prompt->findChild<QLabel*>(QStringLiteral("note"))->text().startsWith("Wrong password");
        },
        10000));
    EXPECT_FALSE(evaluation->result.has_value()); // a wrong password keeps the prompt open
    EXPECT_TRUE(prompt->password().isEmpty());
    EXPECT_TRUE(field(prompt).isEmpty());

    type(QStringLiteral("sec"));
    // Neither the control-modified key nor the control character is added to the field, so "sec" +
    // "ret" yields six bullets and the helper receives "secret".
    authentication->passedTypingReceiver().receiveTypedKey(
        TypedKey{8, 0x40000, QStringLiteral("c")}); // control-C
    type(QStringLiteral("\x01"));                   // a control character
    type(QStringLiteral("ret"));
    EXPECT_EQ(field(prompt), QString(6, QChar(0x2022)));
    press(returnKey);
    ASSERT_TRUE(finishes(evaluation));
    EXPECT_EQ(evaluation->result, true);
    // After a successful check the prompt is destroyed, which the QPointer shows as null.
    EXPECT_TRUE(QTest::qWaitFor([&] { return prompt.isNull(); }, 1000));
}

TEST_F(LinuxAuthenticationTest, stayArmedEscapeAndInvalidationAnswerFalse)
{
    enum class Ending { stayArmed, escape, invalidate };
    // Each ending answers false and destroys the prompt even though the right password was typed.
    for (const Ending ending : {Ending::stayArmed, Ending::escape, Ending::invalidate}) {
        auto context = authentication->makeContext();
        const auto evaluation = start(context, AuthenticationPolicy::deviceOwnerAuthentication);
        QPointer<AuthenticationPrompt> prompt = authentication->openPrompt();
        ASSERT_NE(prompt, nullptr);
        type(QStringLiteral("secret"));
        switch (ending) {
        case Ending::stayArmed:
            prompt->findChild<QPushButton*>(QStringLiteral("cancelButton"))->click();
            break;
        case Ending::escape:
            press(escapeKey);
            break;
        case Ending::invalidate:
            context->invalidate();
            break;
        }
        ASSERT_TRUE(finishes(evaluation));
        EXPECT_EQ(evaluation->result, false);
        EXPECT_TRUE(QTest::qWaitFor([&] { return prompt.isNull(); }, 1000));
    }
    // An invalidated context never prompts.
    auto context = authentication->makeContext();
    // A context invalidated before evaluation answers false without ever opening a prompt.
    context->invalidate();
    const auto evaluation = start(context, AuthenticationPolicy::deviceOwnerAuthentication);
    ASSERT_TRUE(finishes(evaluation));
    EXPECT_EQ(evaluation->result, false);
    EXPECT_EQ(authentication->openPrompt(), nullptr);
}

// The app's end, or the authentication's, leaves no attempt waiting: the prompt closes, a
// password check in flight kills its helper, and the evaluation answers false only once the
// helper has been reaped.
TEST_F(LinuxAuthenticationTest, anAuthenticationThatGoesEndsTheAttemptsItMade)
{
    const QString pidFile = folder.filePath(QStringLiteral("helper.pid"));
    // The helper records its pid and drains its input, then execs sleep so that the same pid stays
    // alive for 60 s.
    writeHelper("echo $$ > '" + pidFile.toLocal8Bit() + "'; cat >/dev/null; exec sleep 60");
    // The first pass leaves the prompt open; the second submits the password so that the helper is
    // running when the authentication goes.
    for (const bool checking : {false, true}) {
        SCOPED_TRACE(checking ? "waiting for the helper" : "waiting at the prompt");
        // The previous pass destroyed the authentication, so it is rebuilt here.
        if (!authentication)
            makeAuthentication();
        // Removes the previous pass's pid so that the wait below sees only the new helper.
        QFile::remove(pidFile);
        auto context = authentication->makeContext();
        const auto evaluation = start(context, AuthenticationPolicy::deviceOwnerAuthentication);
        QPointer<AuthenticationPrompt> prompt = authentication->openPrompt();
        ASSERT_NE(prompt, nullptr);
        pid_t helper = 0;
        if (checking) {
            type(QStringLiteral("secret"));
            press(returnKey);
            QByteArray pid;
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    QFile file(pidFile);
                    pid = file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
                    return !pid.isEmpty();
                },
                10000));
            helper = pid_t(pid.toInt());
            ASSERT_GT(helper, 0);
        }

        // Destroying the authentication must close the prompt, end the check and answer the
        // pending evaluation.
        authentication.reset();
        ASSERT_TRUE(finishes(evaluation));
        EXPECT_EQ(evaluation->result, false);
        if (checking) {
            // Signal 0 only tests for existence; ESRCH means no such process, which excludes an
            // unreaped zombie because kill still finds a zombie.
            EXPECT_TRUE(::kill(helper, 0) == -1 && errno == ESRCH) << "the helper is still there";
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return prompt.isNull(); }, 1000));
    }
}

} // namespace
