#pragma once

#include "menubar/MenuBarView.h"

#include <QObject>
#include <QSystemTrayIcon>

#include <memory>
#include <optional>

namespace vellomar {

class PanelPopup;

// The application's item in the tray: an icon while the alarm is disarmed or arming, nothing
// in every other state; a click opens the panel under it. On a desktop without a tray the panel
// shows as a window of its own at start and whenever the program is started again, until a
// tray appears. Main thread only.
class VellomarApp : public QObject {
    Q_OBJECT
public:
    explicit VellomarApp(MenuBarView::Models models, QObject* parent = nullptr);
    ~VellomarApp() override;

    // The item is in the tray only while disarmed or arming.
    static bool isInserted(const ArmingState& state);
    // The resource of the item's image, for the states in which it is shown.
    static std::optional<QString> menuBarImage(const ArmingState& state);

    // The panel, built once; other components fill its places.
    MenuBarView& menuBarContent();
    PanelPopup& panelWindow();
    QSystemTrayIcon& trayIcon() { return m_trayIcon; }

    // What a click on the icon does: opens the panel, or closes it when it is open.
    void togglePanel();

    // Once launching has finished: without a tray, the panel shows as a window.
    void start();
    // The program was started again: the panel opens, under the icon or, without a tray, as a
    // window; only while the item would be shown.
    void reopen();
    // A tray appeared: the icon takes over from the panel's window.
    void trayHostAppeared();

private:
    static bool hasTray();
    void stateChanged();
    void trayActivated(QSystemTrayIcon::ActivationReason reason);

    MenuBarView::Models m_models;
    QSystemTrayIcon m_trayIcon;
    std::optional<QString> m_shownImage;
    std::unique_ptr<PanelPopup> m_popup;
    MenuBarView* m_view = nullptr;
};

} // namespace vellomar
