#include "platform/linux/auth/LinuxAuthentication.h"

#include "platform/linux/auth/AuthenticationPrompt.h"
#include "platform/linux/auth/LinuxAuthenticationContext.h"

namespace vellomar::platform {

LinuxAuthentication::LinuxAuthentication(PamPasswordCheck::Configuration passwordCheck,
                                         QDBusConnection systemBus)
    : m_passwordCheck(std::make_shared<PamPasswordCheck>(passwordCheck)),
      m_accountPassword(std::make_shared<AccountPasswordStatus>(systemBus, passwordCheck.userName)),
      m_fingerprintReader(std::make_shared<FprintdReader>(std::move(systemBus), passwordCheck.userName))
{
}

std::shared_ptr<AuthenticationContext> LinuxAuthentication::makeContext()
{
    return std::make_shared<LinuxAuthenticationContext>(this, m_passwordCheck, m_accountPassword,
                                                        m_fingerprintReader);
}

void LinuxAuthentication::receiveTypedKey(const TypedKey& key)
{
    if (m_openPrompt)
        m_openPrompt->receiveTypedKey(key);
}

} // namespace vellomar::platform
