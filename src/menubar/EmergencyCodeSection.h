#pragma once

#include "alarm/DisarmAuthenticator.h"
#include "alarm/EmergencyCode.h"

#include <QWidget>

class QHBoxLayout;
class QLineEdit;
class QVBoxLayout;

namespace vellomar {

class LinkLabel;
class PanelLabel;

// The panel's emergency-code section: the key sequence that enters the code, what the code is
// for on this computer, and setting, changing or removing it while the alarm is disarmed.
// The digits typed live only in the masked field, and only while it is open; once open, the
// editor stays as it is until Save or Cancel, whatever the alarm or the code does meanwhile.
class EmergencyCodeSection : public QWidget {
    Q_OBJECT
public:
    EmergencyCodeSection(EmergencyCode& code, QWidget* parent = nullptr);

    // Whether the links may be used: only while disarmed. An open editor is not affected.
    void setEditable(bool editable);
    // The unlock method of the last permission refresh; picks the explanation.
    void setUnlockMethod(DisarmAuthenticator::Method method);

    static QString explanation(bool codeIsSet, DisarmAuthenticator::Method method);
    // 4 to 8 characters, each a digit from 0 to 9.
    static bool isValidDraft(const QString& draft);

    bool isEditing() const { return m_isEditing; }
    // Sets the code when the draft is valid and closes the editor; otherwise changes nothing.
    void save();
    void cancelEditing();
    void startEditing();

private:
    void updateExplanation();
    void codeSetChanged();
    QHBoxLayout* replaceControls();
    void showLinks();
    void showEditor();
    void closeEditor();
    void updateSaveButton();
    void forgetDraft();

    EmergencyCode& m_code;
    bool m_isEditable = true;
    DisarmAuthenticator::Method m_unlockMethod = DisarmAuthenticator::Method::touchID;
    bool m_isEditing = false;

    PanelLabel* m_explanation = nullptr;
    QVBoxLayout* m_controlsSlot = nullptr;
    QWidget* m_controls = nullptr;
    QLineEdit* m_field = nullptr;
    LinkLabel* m_save = nullptr;
};

} // namespace vellomar
