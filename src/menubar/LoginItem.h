#pragma once

#include "platform/LoginItemService.h"

#include <QObject>

#include <functional>

namespace vellomar {

// The launch-at-login switch. The desktop, not this program, keeps whether it starts at login;
// the two flags mirror what the last refresh found. Main thread only.
class LoginItem : public QObject {
    Q_OBJECT
public:
    // `openLoginItemsSettings` shows the owner where to approve a registration held back.
    LoginItem(platform::LoginItemService& service, std::function<void()> openLoginItemsSettings,
              QObject* parent = nullptr);

    bool isEnabled() const { return m_isEnabled; }
    bool needsApproval() const { return m_needsApproval; }

    void refresh();
    // Registers or unregisters, then refreshes; a failure is only logged.
    void setEnabled(bool on);

signals:
    void isEnabledChanged();
    void needsApprovalChanged();

private:
    void setFlags(bool isEnabled, bool needsApproval);

    platform::LoginItemService& m_service;
    std::function<void()> m_openLoginItemsSettings;
    bool m_isEnabled = false;
    bool m_needsApproval = false;
};

} // namespace vellomar
