/*
 * Shows a "Launch at login" title with a switch, and a hint to approve the app that appears only
 * when the login item needs approval. A click asks the LoginItem to change; the switch and the
 * hint are then set from the item's own state whenever it signals a change, and the item is
 * refreshed each time the row is shown.
 */
#include "menubar/LaunchAtLoginRow.h"

#include "menubar/PanelLabel.h"
#include "menubar/PanelStyle.h"
#include "menubar/ToggleSwitch.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace vellomar {

LaunchAtLoginRow::LaunchAtLoginRow(LoginItem& loginItem, QWidget* parent)
    : QWidget(parent), m_loginItem(loginItem)
{
    const auto& colors = VellomarColors::shared();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto* label = new QVBoxLayout;
    label->setSpacing(0);
    const QString title = QCoreApplication::translate("MenuBarView", "Launch at login");
    label->addWidget(new PanelLabel(title, PanelStyle::font(13, QFont::DemiBold), colors.textPrimary, this));
    m_needsApproval = new PanelLabel(
        QCoreApplication::translate("MenuBarView", "Allow Vellomar in the help page \u203A Login Items."),
        PanelStyle::font(11), colors.alertStrong, this);
    label->addWidget(m_needsApproval);
    row->addLayout(label, 1);

    m_switch = new ToggleSwitch(this);
    m_switch->setObjectName(QStringLiteral("launchAtLoginSwitch"));
    m_switch->setAccessibleName(title);
    // The click only passes the wish on; what the switch ends up showing comes from showLoginItem.
    connect(m_switch, &ToggleSwitch::clicked, this, [this](bool on) { m_loginItem.setEnabled(on); });
    row->addWidget(m_switch, 0, Qt::AlignVCenter);

    connect(&loginItem, &LoginItem::isEnabledChanged, this, [this] { showLoginItem(); });
    connect(&loginItem, &LoginItem::needsApprovalChanged, this, [this] { showLoginItem(); });
    // Once here, so the row is right before any signal arrives.
    showLoginItem();
}

void LaunchAtLoginRow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // On every show rather than once, so the row can pick up a change made outside the app while
    // it was hidden.
    m_loginItem.refresh();
}

void LaunchAtLoginRow::showLoginItem()
{
    // The switch shows what the desktop holds, also after a change that did not take.
    m_switch->setChecked(m_loginItem.isEnabled());
    // The approval hint takes room only while the item reports that it needs approval.
    m_needsApproval->setVisible(m_loginItem.needsApproval());
}

} // namespace vellomar
