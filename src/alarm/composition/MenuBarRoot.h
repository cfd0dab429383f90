#pragma once

#include "alarm/composition/AlarmRoot.h"
#include "menubar/IncidentHistoryWindow.h"
#include "menubar/LoginItem.h"
#include "platform/Services.h"

#include <memory>

namespace vellomar {

// Builds and wires the menu-bar app: the login item, the tray item with its panel and the
// incident history window, over the alarm's machine, permissions, emergency code and incident
// log. Main thread only.
class MenuBarRoot {
public:
    MenuBarRoot(platform::Services& services, AlarmRoot& alarm);

    MenuBarRoot(const MenuBarRoot&) = delete;
    MenuBarRoot& operator=(const MenuBarRoot&) = delete;

    LoginItem& loginItem() { return *m_loginItem; }
    IncidentHistoryWindow& historyWindow() { return *m_historyWindow; }

private:
    std::unique_ptr<LoginItem> m_loginItem;
    std::unique_ptr<IncidentHistoryWindow> m_historyWindow;
};

} // namespace vellomar
