/*
 * Builds the menu-bar side of the app over the alarm root: a login item whose held-back case opens
 * the help page, the app with its panel, and the incident history window. The constructor
 * refreshes the login item, fills the panel with the emergency-code section and the
 * launch-at-login row, and, when the platform reports tray hosts, passes each host's appearance on
 * to the app. start hands over to the app, and the panel's History button reaches showHistory
 * through a callback that captures this root.
 */
#include "alarm/composition/MenuBarRoot.h"

#include "alarm/PermissionHelpPage.h"
#include "alarm/composition/AlarmRoot.h"
#include "menubar/EmergencyCodeSection.h"
#include "menubar/LaunchAtLoginRow.h"
#include "menubar/VellomarApp.h"

#include <QCoreApplication>
#include <QPointer>
#include <QUrl>

namespace vellomar {

namespace {

// Where the owner would approve a login item held back; no Linux desktop holds one, so this is
// the help page's section on starting at login.
void openLoginItemsHelp(platform::UrlOpener& urlOpener)
{
    const QString page = PermissionHelpPage().install();
    // When install answers an empty path there is no page to point at, so nothing is opened.
    if (page.isEmpty())
        return;
    QUrl url = QUrl::fromLocalFile(page);
    url.setFragment(QStringLiteral("LoginItems"));
    urlOpener.openUrl(url);
}

} // namespace

MenuBarRoot::MenuBarRoot(AlarmRoot& alarm, platform::Services& services)
    : m_loginItem(std::make_unique<LoginItem>(
          *services.loginItems, [&urlOpener = *services.urlOpener] { openLoginItemsHelp(urlOpener); })),
      m_app(std::make_unique<VellomarApp>(MenuBarView::Models{
          alarm.machine(), alarm.permissions(), alarm.emergencyCode(), alarm.armShortcut(),
          *services.defaults, [this] { showHistory(); }, [] { QCoreApplication::quit(); }})),
      m_historyWindow(std::make_unique<IncidentHistoryWindow>(alarm.incidentLog()))
{
    m_loginItem->refresh();
    fillPanel(alarm);
    if (services.trayHosts) {
        // The tray callback may fire after the app is gone; the guarded pointer is then null and
        // the call is skipped.
        QPointer<VellomarApp> app = m_app.get();
        services.trayHosts->setCallback([app] {
            if (app)
                app->trayHostAppeared();
        });
    }
}

MenuBarRoot::~MenuBarRoot() = default;

void MenuBarRoot::fillPanel(AlarmRoot& alarm)
{
    MenuBarView& panel = m_app->menuBarContent();
    // The section is the context object of both connections below, so they end when the section is
    // destroyed.
    auto* section = new EmergencyCodeSection(alarm.emergencyCode());
    ArmingStateMachine& machine = alarm.machine();
    PermissionChecker& permissions = alarm.permissions();
    // Editable only while disarmed; the explanation follows the unlock method last found.
    const auto followAlarm = [section, &machine, &permissions] {
        section->setEditable(machine.state().is() == ArmingState::Case::disarmed);
        section->setUnlockMethod(permissions.unlockMethod());
    };
    QObject::connect(&machine, &ArmingStateMachine::stateChanged, section, followAlarm);
    QObject::connect(&permissions, &PermissionChecker::unlockMethodChanged, section, followAlarm);
    // Run once directly so the section matches the current state before any signal arrives.
    followAlarm();
    panel.setEmergencyCodeSection(section);
    panel.setLaunchAtLoginSwitch(new LaunchAtLoginRow(*m_loginItem));
}

void MenuBarRoot::start()
{
    m_app->start();
}

void MenuBarRoot::showHistory()
{
    m_historyWindow->show();
}

} // namespace vellomar
