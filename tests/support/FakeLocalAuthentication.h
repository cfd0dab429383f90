#pragma once

#include "platform/LocalAuthentication.h"

#include <QObject>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace vellomar::test {

class FakeLocalAuthentication;

// A context whose evaluation stays pending until the test answers it or it is invalidated. Like
// the system's reply, the answer reaches the waiting task on a later turn of the event loop.
class FakeAuthenticationContext : public QObject, public platform::AuthenticationContext {
    Q_OBJECT
public:
    explicit FakeAuthenticationContext(FakeLocalAuthentication& owner) : m_owner(owner) {}

    QCoro::Task<bool> canEvaluatePolicy(platform::AuthenticationPolicy policy) override;
    void setLocalizedCancelTitle(const QString& title) override { cancelTitle = title; }
    QCoro::Task<bool> evaluatePolicy(platform::AuthenticationPolicy policy, QString reason) override;
    void invalidate() override;

    // Answers a pending evaluation.
    void reply(bool success);
    bool isEvaluating() const { return evaluatedPolicy.has_value() && !m_answer; }

    QString cancelTitle;
    std::optional<platform::AuthenticationPolicy> evaluatedPolicy;
    QString reason;
    bool isInvalidated = false;

signals:
    void answered();

private:
    FakeLocalAuthentication& m_owner;
    std::optional<bool> m_answer;
};

// What the machine can evaluate, and every context handed out (held weakly, so a test sees
// which ones were released).
class FakeLocalAuthentication : public platform::LocalAuthentication, public platform::TypingReceiver {
public:
    bool canUseBiometrics = false;
    bool canUsePassword = true;
    std::vector<std::weak_ptr<FakeAuthenticationContext>> contexts;
    // Every policy any context was asked to evaluate (a prompt shown), also once it is released.
    std::vector<platform::AuthenticationPolicy> evaluations;
    std::vector<platform::TypedKey> typedKeys;

    std::shared_ptr<platform::AuthenticationContext> makeContext() override;
    platform::TypingReceiver& passedTypingReceiver() override { return *this; }
    void receiveTypedKey(const platform::TypedKey& key) override { typedKeys.push_back(key); }

    // The contexts whose evaluation is still pending, oldest first.
    std::vector<std::shared_ptr<FakeAuthenticationContext>> evaluating() const;
};

// Runs what the event loop has queued (queued signals, deferred deletes), without waiting.
void drainEvents();

} // namespace vellomar::test
