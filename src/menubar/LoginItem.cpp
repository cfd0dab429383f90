/*
 * Mirrors the desktop's launch-at-login registration in two flags and changes it through the
 * platform service. refresh reads the service status, and setFlags emits a signal only for a flag
 * whose value actually changed. setEnabled registers or unregisters, logs a failure, then
 * refreshes.
 */
#include "menubar/LoginItem.h"

#include "platform/Logger.h"

namespace vellomar {

namespace {
const platform::Logger log(QStringLiteral("login-item"));
}

LoginItem::LoginItem(platform::LoginItemService& service, std::function<void()> openLoginItemsSettings,
                     QObject* parent)
    : QObject(parent), m_service(service), m_openLoginItemsSettings(std::move(openLoginItemsSettings))
{
}

void LoginItem::refresh()
{
    const platform::LoginItemStatus status = m_service.status();
    setFlags(status == platform::LoginItemStatus::enabled,
             status == platform::LoginItemStatus::requiresApproval);
}

void LoginItem::setEnabled(bool on)
{
    const auto failure = on ? m_service.registerProgram() : m_service.unregisterProgram();
    if (failure)
        log.error("login item change failed: %s", *failure);
    refresh();
    // This runs after refresh, so it sees the status the change just produced. A null callback
    // skips opening the settings.
    if (m_needsApproval && m_openLoginItemsSettings)
        m_openLoginItemsSettings();
}

void LoginItem::setFlags(bool isEnabled, bool needsApproval)
{
    if (m_isEnabled != isEnabled) {
        m_isEnabled = isEnabled;
        emit isEnabledChanged();
    }
    if (m_needsApproval != needsApproval) {
        m_needsApproval = needsApproval;
        emit needsApprovalChanged();
    }
}

} // namespace vellomar
