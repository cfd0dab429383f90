#pragma once

#include "alarm/ArmingState.h"
#include "alarm/DisarmAuthenticator.h"
#include "alarm/Permission.h"
#include "menubar/PanelWindow.h"

#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QComboBox;
class QVBoxLayout;

namespace vellomar {

class ArmShortcut;
class ArmingStateMachine;
class EmergencyCode;
class PanelLabel;
class PermissionChecker;
class PermissionRow;
class TextButton;
class ToggleSwitch;
class VellomarButton;

namespace platform {
class UserDefaults;
}

// The content of the panel under the tray icon: the alarm state in words, why arming is
// refused, each permission with a way to grant it, the settings, Arm / Cancel, History and
// Quit. It keeps nothing of its own but its window: it reads the shared models and settings
// and makes every change through them. Main thread only.
class MenuBarView : public QWidget {
    Q_OBJECT
public:
    struct Models {
        ArmingStateMachine& machine;
        PermissionChecker& permissions;
        EmergencyCode& emergencyCode;
        ArmShortcut& armShortcut;
        // "alertFrequency" (and the eye style the eye-type grid stores).
        platform::UserDefaults& defaults;
        std::function<void()> showHistory;
        // Ends the application.
        std::function<void()> quit;
    };

    static constexpr int width = 320;
    static constexpr int padding = 16;
    // The width of what the panel holds, inside its padding.
    static constexpr int contentWidth = width - 2 * padding;

    explicit MenuBarView(Models models, QWidget* parent = nullptr);

    // The header texts: the title of a state, and its detail with the unlock method's title.
    static QString statusTitle(const ArmingState& state);
    static QString statusDetail(const QString& unlockMethodTitle, const ArmingState& state);
    // "Can't arm: … missing" with the titles sorted by code point and joined as the locale
    // lists them.
    static QString missingPermissionsMessage(const PermissionSet& missing);
    // The note of the fingerprint row, if any.
    static std::optional<QString> touchIDNote(bool hasChecked, DisarmAuthenticator::Method unlockMethod,
                                              bool emergencyCodeIsSet);
    static QString actionTitle(const ArmingState& state, const QString& unlockMethodTitle);

    void arm();
    void requestDisarm();
    void grant(Permission permission);
    // Refused unless disarmed.
    void quit();
    void rememberWindow(QWidget* window);
    const PanelWindow& panel() const { return m_panel; }

    // Places other components fill: the eye-type grid, the emergency-code section and the
    // launch-at-login switch. The view takes ownership.
    void setEyeTypeGrid(QWidget* grid);
    void setEmergencyCodeSection(QWidget* section);
    void setLaunchAtLoginSwitch(QWidget* toggle);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    class Mark;
    class Banner;

    static QCoro::Task<> runGrant(QPointer<PermissionChecker> permissions, Permission permission);

    QWidget* buildHeader();
    QWidget* buildPhoneAlerts();
    QWidget* buildArmShortcut();
    QWidget* buildFooter();
    QWidget* divider();
    // A place in the column that another component fills; hidden while empty.
    struct Slot {
        QWidget* holder = nullptr;
        QVBoxLayout* layout = nullptr;
    };
    Slot makeSlot();
    static void fillSlot(Slot& slot, QWidget* content);

    // Brings every part in line with the models.
    void sync();
    void closePanelWhenArmed();
    void actionClicked();
    void alertFrequencyChosen(int index);
    QString unlockMethodTitle() const;

    Models m_models;
    PanelWindow m_panel;
    bool m_isOpenable;

    Mark* m_mark = nullptr;
    PanelLabel* m_title = nullptr;
    PanelLabel* m_detail = nullptr;
    Banner* m_banner = nullptr;
    PanelLabel* m_hint = nullptr;
    std::vector<PermissionRow*> m_rows;
    Slot m_eyeGrid;
    Slot m_emergencySection;
    QComboBox* m_alertFrequency = nullptr;
    ToggleSwitch* m_armShortcutSwitch = nullptr;
    PanelLabel* m_armShortcutUnavailable = nullptr;
    Slot m_launchAtLogin;
    VellomarButton* m_action = nullptr;
    TextButton* m_history = nullptr;
    TextButton* m_quit = nullptr;
};

} // namespace vellomar
