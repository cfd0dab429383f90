#include "alarm/composition/MenuBarRoot.h"

#include "alarm/composition/AlarmRoot.h"
#include "menubar/VellomarApp.h"

#include <QCoreApplication>

namespace vellomar {

MenuBarRoot::MenuBarRoot(AlarmRoot& alarm, platform::Services& services)
    : m_app(std::make_unique<VellomarApp>(MenuBarView::Models{
          alarm.machine(), alarm.permissions(), alarm.emergencyCode(), alarm.armShortcut(),
          *services.defaults, [this] { showHistory(); }, [] { QCoreApplication::quit(); }}))
{
}

MenuBarRoot::~MenuBarRoot() = default;

void MenuBarRoot::showHistory() {}

} // namespace vellomar
