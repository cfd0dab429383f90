#pragma once

namespace vellomar {

// Builds and wires the menu-bar app: the login item, the tray item with its panel and the
// incident history window, over the alarm's machine, permissions, emergency code and incident
// log. Main thread only.
class MenuBarRoot {
public:
    MenuBarRoot();

    MenuBarRoot(const MenuBarRoot&) = delete;
    MenuBarRoot& operator=(const MenuBarRoot&) = delete;
};

} // namespace vellomar
