#pragma once

#include "menubar/IncidentHistoryWindow.h"
#include "menubar/LoginItem.h"
#include "platform/Services.h"

#include <memory>

namespace vellomar {

class AlarmRoot;
class VellomarApp;

// Builds and wires the menu-bar app: the login item, the tray item with its panel and the
// incident history window, over the alarm's machine, permissions, emergency code and incident
// log. Main thread only.
class MenuBarRoot {
public:
    MenuBarRoot(AlarmRoot& alarm, platform::Services& services);
    ~MenuBarRoot();

    MenuBarRoot(const MenuBarRoot&) = delete;
    MenuBarRoot& operator=(const MenuBarRoot&) = delete;

    LoginItem& loginItem() { return *m_loginItem; }
    VellomarApp& app() { return *m_app; }
    IncidentHistoryWindow& historyWindow() { return *m_historyWindow; }

    // Once launching has finished: without a tray, the panel shows as a window.
    void start();
    // The panel's History button.
    void showHistory();

private:
    void fillPanel(AlarmRoot& alarm);

    std::unique_ptr<LoginItem> m_loginItem;
    std::unique_ptr<VellomarApp> m_app;
    std::unique_ptr<IncidentHistoryWindow> m_historyWindow;
};

} // namespace vellomar
