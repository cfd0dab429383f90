#pragma once

#include "alarm/Permission.h"

#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;

namespace vellomar {

class PanelLabel;

// The panel's row for one permission: a status icon, the title over a note or the purpose,
// and a GRANT pill while the permission is missing. A missing required permission with
// nothing more to explain is drawn in the alert colours.
class PermissionRow : public QWidget {
    Q_OBJECT
public:
    PermissionRow(Permission permission, std::function<void()> grant, QWidget* parent = nullptr);

    // What the panel knows; the row redraws from these alone.
    void setState(bool isGranted, std::optional<QString> note);

    Permission permission() const { return m_permission; }
    bool isGranted() const { return m_isGranted; }
    // Missing, required for arming (every permission but location), and without a note.
    bool needsAttention() const;
    // The pill, or null while granted.
    QAbstractButton* grantButton() const;
    QString shownDetail() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    class StatusIcon;
    class GrantPill;

    void applyState();

    Permission m_permission;
    std::function<void()> m_grant;
    bool m_isGranted = false;
    std::optional<QString> m_note;
    StatusIcon* m_icon;
    PanelLabel* m_title;
    PanelLabel* m_detail;
    GrantPill* m_pill;
};

} // namespace vellomar
