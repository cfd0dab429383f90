#pragma once

#include "menubar/LoginItem.h"

#include <QWidget>

namespace vellomar {

class PanelLabel;
class ToggleSwitch;

// The panel's launch-at-login switch, on while the desktop starts Vellomar at login. Each
// showing of the panel looks again, since the owner may have changed it elsewhere.
class LaunchAtLoginRow : public QWidget {
    Q_OBJECT
public:
    explicit LaunchAtLoginRow(LoginItem& loginItem, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showLoginItem();

    LoginItem& m_loginItem;
    ToggleSwitch* m_switch = nullptr;
    PanelLabel* m_needsApproval = nullptr;
};

} // namespace vellomar
