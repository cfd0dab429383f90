#pragma once

#include "platform/LocalAuthentication.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace vellomar {

// Asks the owner to prove who they are before the alarm disarms: with a fingerprint where the
// machine can evaluate one, otherwise with the account password, through the system prompt.
// Main thread only.
class DisarmAuthenticator : public QObject {
    Q_OBJECT
public:
    // The disarm method this machine offers.
    enum class Method { touchID, password, none };
    // The label that stands inside the panel's sentences.
    static QString title(Method method);

    explicit DisarmAuthenticator(platform::LocalAuthentication& authentication, QObject* parent = nullptr);
    // Invalidates the attempt in flight, so that it ends instead of waiting for a reply forever.
    ~DisarmAuthenticator() override;

    // For the end of the app: invalidates the attempt in flight and answers every later one
    // false without a prompt. What still runs ends on later turns of the event loop.
    void endAttempts();
    // Attempts and probes that have not ended yet, including those of an authenticator that
    // is gone.
    bool hasRunningSteps() const { return *m_runningSteps > 0; }

    // Called with true when a password prompt begins and with false when it ends.
    void setOnPasswordPrompt(std::function<void(bool)> callback) { m_onPasswordPrompt = std::move(callback); }
    bool isAskingForPassword() const { return m_isAskingForPassword; }
    bool hasNotedTyping() const { return m_hasNotedTyping; }
    void setHasNotedTyping(bool noted) { m_hasNotedTyping = noted; }
    // The context of the attempt in flight, if any.
    const std::shared_ptr<platform::AuthenticationContext>& current() const { return m_current; }
    void clearCurrent() { m_current.reset(); }

    // Probes a fresh context each time; nothing is cached.
    QCoro::Task<Method> availableMethod();
    // True only when the owner authenticated. Ends with the system's reply; cancelled only by
    // invalidating `current`.
    QCoro::Task<bool> authenticate();

private:
    static QCoro::Task<Method> probe(std::shared_ptr<platform::AuthenticationContext> context,
                                     std::shared_ptr<int> runningSteps);
    static QCoro::Task<bool> runAttempt(QPointer<DisarmAuthenticator> self);
    void announcePasswordPrompt(bool asking);

    std::function<void(bool)> m_onPasswordPrompt;
    bool m_isAskingForPassword = false;
    bool m_hasNotedTyping = false;
    bool m_hasEndedAttempts = false;
    // Shared with the steps, which may outlive the authenticator.
    std::shared_ptr<int> m_runningSteps = std::make_shared<int>(0);
    std::shared_ptr<platform::AuthenticationContext> m_current;
    platform::LocalAuthentication& m_authentication;
};

} // namespace vellomar
