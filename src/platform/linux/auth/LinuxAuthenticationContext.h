#pragma once

#include "platform/LocalAuthentication.h"
#include "platform/TaskHandle.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

namespace vellomar::platform {

class AccountPasswordStatus;
class AuthenticationPrompt;
class FprintdReader;
class LinuxAuthentication;
class PamPasswordCheck;

// One attempt: the prompt, and either PAM password checks (the prompt stays open after a wrong
// password) or one fingerprint verification (a finger that does not match may try again). The
// evaluation answers once what it started has ended too (the password helper reaped, the reader
// released), so that no step of it outlives its answer. Main thread only; the caller keeps the
// context alive while it evaluates.
class LinuxAuthenticationContext final : public QObject, public AuthenticationContext {
    Q_OBJECT
public:
    LinuxAuthenticationContext(QPointer<LinuxAuthentication> authentication,
                               std::shared_ptr<PamPasswordCheck> passwordCheck,
                               std::shared_ptr<AccountPasswordStatus> accountPassword,
                               std::shared_ptr<FprintdReader> fingerprintReader);
    ~LinuxAuthenticationContext() override;

    QCoro::Task<bool> canEvaluatePolicy(AuthenticationPolicy policy) override;
    void setLocalizedCancelTitle(const QString& title) override { m_cancelTitle = title; }
    QCoro::Task<bool> evaluatePolicy(AuthenticationPolicy policy, QString localizedReason) override;
    void invalidate() override;

    // The prompt while it is open (tests).
    AuthenticationPrompt* prompt() const { return m_prompt; }

signals:
    // The attempt has its answer and nothing it started still runs.
    void finished();

private:
    void finish(bool success);
    void stepEnded();
    void announceIfSettled();
    void closePrompt();
    void checkSubmittedPassword();
    static QCoro::Task<> runPasswordCheck(QPointer<LinuxAuthenticationContext> self,
                                          std::shared_ptr<PamPasswordCheck> check, TaskHandle task);
    static QCoro::Task<> runFingerprintVerification(QPointer<LinuxAuthenticationContext> self,
                                                    std::shared_ptr<FprintdReader> reader, TaskHandle task);

    QPointer<LinuxAuthentication> m_authentication;
    std::shared_ptr<PamPasswordCheck> m_passwordCheck;
    std::shared_ptr<AccountPasswordStatus> m_accountPassword;
    std::shared_ptr<FprintdReader> m_fingerprintReader;
    QString m_cancelTitle;
    bool m_invalidated = false;
    bool m_hasEvaluated = false;
    std::optional<bool> m_result;
    // Password checks and the verification still running.
    int m_runningSteps = 0;
    QPointer<AuthenticationPrompt> m_prompt;
    // Cancelled when the attempt ends: kills a running check, stops a running verification.
    TaskHandle m_work;
};

} // namespace vellomar::platform
