/*
 * Keeps a tray icon in step with the alarm's state machine and opens the panel popup from it. The
 * constructor connects the machine's stateChanged and the tray's activated signals, then applies
 * the current state once. The popup and its MenuBarView are built together, lazily, by
 * panelWindow; menuBarContent, togglePanel, start and reopen all reach the panel through it. Every
 * path that opens the panel first checks isInserted, so the panel opens only in states where the
 * icon is shown; closing is allowed in any state.
 */
#include "menubar/VellomarApp.h"

#include "alarm/ArmingStateMachine.h"
#include "menubar/PanelPopup.h"

#include <QPainter>
#include <QSvgRenderer>

namespace vellomar {

namespace {

QIcon trayIconImage(const QString& resource)
{
    // Drawn from the vector art at every size a tray asks for, sharp on any panel.
    QSvgRenderer renderer(resource);
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        renderer.render(&painter, QRectF(0, 0, size, size));
        // Painting is ended before the pixmap is added, so each pixmap in the icon holds the
        // finished rendering for its size.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

VellomarApp::VellomarApp(MenuBarView::Models models, QObject* parent)
    : QObject(parent), m_models(std::move(models))
{
    connect(&m_models.machine, &ArmingStateMachine::stateChanged, this, &VellomarApp::stateChanged);
    connect(&m_trayIcon, &QSystemTrayIcon::activated, this, &VellomarApp::trayActivated);
    // Applies the current state at once; the connection above covers only later changes, and
    // without this call the icon would stay unset until the first transition.
    stateChanged();
}

VellomarApp::~VellomarApp() = default;

bool VellomarApp::isInserted(const ArmingState& state)
{
    return state.is() == ArmingState::Case::disarmed || state.is() == ArmingState::Case::arming;
}

std::optional<QString> VellomarApp::menuBarImage(const ArmingState& state)
{
    switch (state.is()) {
    case ArmingState::Case::disarmed:
        return QStringLiteral(":/vellomar/images/MenuBarAsleep.svg");
    case ArmingState::Case::arming:
        return QStringLiteral(":/vellomar/images/MenuBarWatching.svg");
    default:
        return std::nullopt;
    }
}

MenuBarView& VellomarApp::menuBarContent()
{
    panelWindow();
    return *m_view;
}

PanelPopup& VellomarApp::panelWindow()
{
    // The view and the popup are created together on the first call, so m_view is non-null
    // whenever m_popup is set; later calls reuse both.
    if (!m_popup) {
        m_view = new MenuBarView(m_models);
        m_popup = std::make_unique<PanelPopup>(m_view);
    }
    return *m_popup;
}

void VellomarApp::togglePanel()
{
    PanelPopup& popup = panelWindow();
    if (popup.isVisible()) {
        popup.close();
        return;
    }
    // A click may close the panel in any state, but it opens the panel only while the item would
    // be shown.
    if (!isInserted(m_models.machine.state()))
        return;
    popup.open(m_trayIcon.geometry());
}

bool VellomarApp::hasTray()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void VellomarApp::start()
{
    if (!hasTray() && isInserted(m_models.machine.state()))
        panelWindow().openAsWindow();
}

void VellomarApp::reopen()
{
    if (!isInserted(m_models.machine.state()))
        return;
    if (hasTray())
        panelWindow().open(m_trayIcon.geometry());
    else
        panelWindow().openAsWindow();
}

void VellomarApp::trayHostAppeared()
{
    // The toolkit has docked the icon by now.
    if (m_popup && m_popup->isOrdinaryWindow() && hasTray())
        m_popup->close();
}

void VellomarApp::stateChanged()
{
    const std::optional<QString> image = menuBarImage(m_models.machine.state());
    // The SVG is re-rendered only when the resource differs from the one last shown. Hiding
    // records nullopt, so a later return to the same image, for example disarmed to armed to
    // disarmed, renders it again.
    if (image && image != m_shownImage)
        m_trayIcon.setIcon(trayIconImage(*image));
    m_shownImage = image;
    m_trayIcon.setVisible(image.has_value());
}

void VellomarApp::trayActivated(QSystemTrayIcon::ActivationReason reason)
{
    // Both a primary click and a context request toggle the panel; double and middle clicks do
    // nothing.
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context)
        togglePanel();
}

} // namespace vellomar
