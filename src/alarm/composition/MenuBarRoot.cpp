#include "alarm/composition/MenuBarRoot.h"

#include "alarm/PermissionHelpPage.h"

#include <QUrl>

namespace vellomar {

namespace {

// Where the owner would approve a login item held back; no Linux desktop holds one, so this is
// the help page's section on starting at login.
void openLoginItemsHelp(platform::UrlOpener& urlOpener)
{
    const QString page = PermissionHelpPage().install();
    if (page.isEmpty())
        return;
    QUrl url = QUrl::fromLocalFile(page);
    url.setFragment(QStringLiteral("LoginItems"));
    urlOpener.openUrl(url);
}

} // namespace

MenuBarRoot::MenuBarRoot(platform::Services& services, AlarmRoot& alarm)
    : m_loginItem(std::make_unique<LoginItem>(
          *services.loginItems, [&urlOpener = *services.urlOpener] { openLoginItemsHelp(urlOpener); })),
      m_historyWindow(std::make_unique<IncidentHistoryWindow>(alarm.incidentLog()))
{
    m_loginItem->refresh();
}

} // namespace vellomar
