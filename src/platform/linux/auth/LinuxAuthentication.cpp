/*
 * Holds the password check, account status and fingerprint reader shared by every context it
 * makes. It keeps weak references to those contexts, so its destructor can invalidate the ones
 * still alive. Typed keys go to whichever prompt a context registered as open.
 */
#include "platform/linux/auth/LinuxAuthentication.h"

#include "platform/linux/auth/AuthenticationPrompt.h"
#include "platform/linux/auth/LinuxAuthenticationContext.h"

#include <utility>

namespace vellomar::platform {

LinuxAuthentication::LinuxAuthentication(PamPasswordCheck::Configuration passwordCheck,
                                         QDBusConnection systemBus)
    : m_passwordCheck(std::make_shared<PamPasswordCheck>(passwordCheck)),
      m_accountPassword(std::make_shared<AccountPasswordStatus>(systemBus, passwordCheck.userName)),
      m_fingerprintReader(std::make_shared<FprintdReader>(std::move(systemBus), passwordCheck.userName))
{
}

LinuxAuthentication::~LinuxAuthentication()
{
    // The list is taken out of the member first. A context already destroyed fails lock() and is
    // skipped.
    for (const auto& weak : std::exchange(m_contexts, {})) {
        if (const auto context = weak.lock())
            context->invalidate();
    }
}

std::shared_ptr<AuthenticationContext> LinuxAuthentication::makeContext()
{
    auto context = std::make_shared<LinuxAuthenticationContext>(this, m_passwordCheck, m_accountPassword,
                                                                m_fingerprintReader);
    // Expired entries are pruned at each new context, so the list does not grow with dead ones.
    std::erase_if(m_contexts, [](const auto& weak) { return weak.expired(); });
    m_contexts.push_back(context);
    return context;
}

void LinuxAuthentication::receiveTypedKey(const TypedKey& key)
{
    // m_openPrompt is a QPointer, so once the prompt is deleted the keys go nowhere.
    if (m_openPrompt)
        m_openPrompt->receiveTypedKey(key);
}

} // namespace vellomar::platform
