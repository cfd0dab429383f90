#pragma once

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

    VellomarApp& app() { return *m_app; }

    // The panel's History button.
    void showHistory();

private:
    std::unique_ptr<VellomarApp> m_app;
};

} // namespace vellomar
