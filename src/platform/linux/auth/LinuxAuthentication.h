#pragma once

#include "platform/LocalAuthentication.h"
#include "platform/linux/auth/AccountPasswordStatus.h"
#include "platform/linux/auth/AuthenticationPrompt.h"
#include "platform/linux/auth/FprintdReader.h"
#include "platform/linux/auth/PamPasswordCheck.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <vector>

namespace vellomar::platform {

class LinuxAuthenticationContext;

// Authentication on a Linux desktop: our own prompt window, the password checked with PAM (not
// offered when the system's account service says the account has no usable password) and
// fingerprints through fprintd. Main thread only.
class LinuxAuthentication final : public QObject, public LocalAuthentication, public TypingReceiver {
    Q_OBJECT
public:
    LinuxAuthentication(PamPasswordCheck::Configuration passwordCheck, QDBusConnection systemBus);
    // Invalidates every context it made that still evaluates: each answers false on a later turn
    // of the event loop, once its password helper is killed and reaped or its reader released.
    ~LinuxAuthentication() override;

    std::shared_ptr<AuthenticationContext> makeContext() override;
    TypingReceiver& passedTypingReceiver() override { return *this; }

    // Passes the key to the prompt that is open, if any.
    void receiveTypedKey(const TypedKey& key) override;

    // The prompt that is open (one at a time: the alarm runs one attempt at a time).
    AuthenticationPrompt* openPrompt() const { return m_openPrompt; }
    void setOpenPrompt(AuthenticationPrompt* prompt) { m_openPrompt = prompt; }

private:
    std::shared_ptr<PamPasswordCheck> m_passwordCheck;
    std::shared_ptr<AccountPasswordStatus> m_accountPassword;
    std::shared_ptr<FprintdReader> m_fingerprintReader;
    std::vector<std::weak_ptr<LinuxAuthenticationContext>> m_contexts;
    QPointer<AuthenticationPrompt> m_openPrompt;
};

} // namespace vellomar::platform
