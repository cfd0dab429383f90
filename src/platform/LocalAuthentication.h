#pragma once

#include "platform/TypingReceiver.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>

namespace vellomar::platform {

// What the owner proves themselves with.
enum class AuthenticationPolicy {
    deviceOwnerAuthenticationWithBiometrics = 1, // an enrolled fingerprint
    deviceOwnerAuthentication = 2,               // the account password
};

// One authentication attempt: probes what the machine can evaluate, shows the system's own
// prompt and answers whether the owner authenticated. Main thread only.
class AuthenticationContext {
public:
    virtual ~AuthenticationContext() = default;

    virtual QCoro::Task<bool> canEvaluatePolicy(AuthenticationPolicy policy) = 0;
    // The label of the prompt's cancel button.
    virtual void setLocalizedCancelTitle(const QString& title) = 0;
    // True only when the owner authenticated; false when they cancelled, the evaluation failed
    // or the context was invalidated. Evaluates at most once per context.
    virtual QCoro::Task<bool> evaluatePolicy(AuthenticationPolicy policy, QString localizedReason) = 0;
    // Closes the prompt if it is open and makes a pending or later evaluation answer false.
    virtual void invalidate() = 0;
};

// The system's authentication service: a fresh context for each attempt or probe.
class LocalAuthentication {
public:
    virtual ~LocalAuthentication() = default;

    virtual std::shared_ptr<AuthenticationContext> makeContext() = 0;
    // Where the input lock delivers the typing it lets through while a password prompt is up.
    virtual TypingReceiver& passedTypingReceiver() = 0;
};

} // namespace vellomar::platform
