/*
 * Runs one evaluation per context. evaluatePolicy opens a prompt, then either starts a fingerprint
 * verification or waits for submitted passwords, and suspends until the finished signal. Two
 * pieces of state settle it. m_result is set once by finish, whether from a cancel, an
 * invalidation or a step's outcome. m_runningSteps counts password checks and verifications still
 * in flight. finished is emitted only when a result exists and no step runs, so a cancelled step
 * has wound down before the caller hears. The step coroutines hold the context through QPointer
 * and stop quietly once it is gone.
 */
#include "platform/linux/auth/LinuxAuthenticationContext.h"

#include "platform/linux/auth/AccountPasswordStatus.h"
#include "platform/linux/auth/AuthenticationPrompt.h"
#include "platform/linux/auth/FprintdReader.h"
#include "platform/linux/auth/LinuxAuthentication.h"
#include "platform/linux/auth/PamPasswordCheck.h"

#include <QCoreApplication>
#include <qcoro/qcorosignal.h>

namespace vellomar::platform {

namespace {
// Made outside the coroutine: a lambda temporary inside a co_await trips the compiler.
std::function<void()> noMatchNotice(QPointer<AuthenticationPrompt> prompt)
{
    // Holds the prompt through QPointer, so a miss reported after the prompt was deleted does
    // nothing.
    return [prompt] {
        if (prompt)
            prompt->showFingerprintNoMatch();
    };
}
} // namespace

LinuxAuthenticationContext::LinuxAuthenticationContext(QPointer<LinuxAuthentication> authentication,
                                                       std::shared_ptr<PamPasswordCheck> passwordCheck,
                                                       std::shared_ptr<AccountPasswordStatus> accountPassword,
                                                       std::shared_ptr<FprintdReader> fingerprintReader)
    : m_authentication(std::move(authentication)), m_passwordCheck(std::move(passwordCheck)),
      m_accountPassword(std::move(accountPassword)), m_fingerprintReader(std::move(fingerprintReader)),
      m_cancelTitle(QCoreApplication::translate("AuthenticationPrompt", "Cancel"))
{
}

LinuxAuthenticationContext::~LinuxAuthenticationContext()
{
    // Cancels running steps before closing the prompt they may still read.
    m_work.cancel();
    closePrompt();
}

QCoro::Task<bool> LinuxAuthenticationContext::canEvaluatePolicy(AuthenticationPolicy policy)
{
    // The password road needs PAM to be available and the account service not to report an
    // unusable password. Any other policy is checked as fingerprints.
    if (policy == AuthenticationPolicy::deviceOwnerAuthentication) {
        if (!m_passwordCheck->isAvailable())
            co_return false;
        const std::shared_ptr<AccountPasswordStatus> account = m_accountPassword;
        co_return !co_await account->lacksUsablePassword();
    }
    const std::shared_ptr<FprintdReader> reader = m_fingerprintReader;
    co_return co_await reader->hasEnrolledFingers();
}

QCoro::Task<bool> LinuxAuthenticationContext::evaluatePolicy(AuthenticationPolicy policy,
                                                             QString localizedReason)
{
    // One evaluation per context: a second call, or any call after invalidation, answers false at
    // once.
    if (m_invalidated || m_hasEvaluated)
        co_return false;
    m_hasEvaluated = true;

    const bool usesPassword = policy == AuthenticationPolicy::deviceOwnerAuthentication;
    auto* prompt = new AuthenticationPrompt(usesPassword ? AuthenticationPrompt::Road::password
                                                         : AuthenticationPrompt::Road::fingerprint,
                                            localizedReason, m_cancelTitle);
    m_prompt = prompt;
    // The cancel button and Escape both end the evaluation with false.
    connect(prompt, &AuthenticationPrompt::cancelled, this, [this] { finish(false); });
    connect(prompt, &AuthenticationPrompt::submitted, this,
            &LinuxAuthenticationContext::checkSubmittedPassword);
    if (m_authentication)
        m_authentication->setOpenPrompt(prompt);
    prompt->present();
    if (!usesPassword) {
        // Counted before the verification starts, so its later stepEnded balances it.
        ++m_runningSteps;
        runFingerprintVerification(this, m_fingerprintReader, m_work);
    }

    // Skips the wait only when a result exists and no step runs. In that case finished was already
    // emitted and would not come again.
    if (!m_result || m_runningSteps > 0)
        co_await qCoro(this, &LinuxAuthenticationContext::finished);
    co_return m_result.value_or(false);
}

void LinuxAuthenticationContext::invalidate()
{
    m_invalidated = true;
    finish(false);
}

void LinuxAuthenticationContext::finish(bool success)
{
    // The first outcome wins, and calls before evaluation started are ignored. For example, a
    // match that arrives after a cancel's finish(false) leaves the result false.
    if (m_result || !m_hasEvaluated)
        return;
    m_result = success;
    m_work.cancel();
    closePrompt();
    announceIfSettled();
}

void LinuxAuthenticationContext::stepEnded()
{
    --m_runningSteps;
    announceIfSettled();
}

void LinuxAuthenticationContext::announceIfSettled()
{
    if (m_result && m_runningSteps == 0)
        emit finished();
}

void LinuxAuthenticationContext::closePrompt()
{
    if (!m_prompt)
        return;
    // The password is wiped before the window hides and is deleted later.
    m_prompt->wipePassword();
    m_prompt->hide();
    // Later, not now: this may run inside one of the prompt's own signals.
    m_prompt->deleteLater();
}

void LinuxAuthenticationContext::checkSubmittedPassword()
{
    // Ignored once there is a result, or when the prompt is gone.
    if (!m_prompt || m_result)
        return;
    m_prompt->setChecking(true);
    ++m_runningSteps;
    runPasswordCheck(this, m_passwordCheck, m_work);
}

QCoro::Task<> LinuxAuthenticationContext::runPasswordCheck(QPointer<LinuxAuthenticationContext> self,
                                                           std::shared_ptr<PamPasswordCheck> check,
                                                           TaskHandle task)
{
    QPointer<AuthenticationPrompt> prompt = self->m_prompt;
    // The buffer is wiped right after check() is called, before the verdict is awaited.
    auto verdict = check->check(prompt->password(), task);
    prompt->wipePassword();
    const bool accepted = co_await std::move(verdict);
    // If the context was destroyed while checking, there is nothing left to update.
    if (!self)
        co_return;
    // The step ends before the result checks, so the count drops even when this verdict is
    // discarded.
    self->stepEnded();
    if (self->m_result || !prompt)
        co_return;
    if (accepted) {
        self->finish(true);
        co_return;
    }
    // A wrong password turns typing back on, so the user can try again.
    prompt->setChecking(false);
    prompt->showWrongPassword();
}

QCoro::Task<>
LinuxAuthenticationContext::runFingerprintVerification(QPointer<LinuxAuthenticationContext> self,
                                                       std::shared_ptr<FprintdReader> reader, TaskHandle task)
{
    std::function<void()> onNoMatch = noMatchNotice(self->m_prompt);
    const bool matched = co_await reader->verify(task, std::move(onNoMatch));
    if (!self)
        co_return;
    // The step still counts during finish, so stepEnded is what emits finished. That holds whether
    // the result comes from this match or from an earlier cancel.
    self->finish(matched);
    self->stepEnded();
}

} // namespace vellomar::platform
