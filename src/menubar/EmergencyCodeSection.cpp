/*
 * Builds the panel's emergency-code section: a heading, the key hint, an explanation, and a bottom
 * row that switches between links (set or change, plus remove when a code exists) and an editor
 * (masked field, Save, Cancel). Both rows are made by replaceControls inside m_controlsSlot, so
 * only one row widget is current at a time. m_field and m_save point into the editor row and are
 * null whenever the links show. The code's isSetChanged signal refreshes the explanation and,
 * unless the editor is open, rebuilds the links. save passes the draft to EmergencyCode::setCode
 * and closes only when that returns true; closing empties the field before the row is dropped.
 */
#include "menubar/EmergencyCodeSection.h"

#include "menubar/Keycap.h"
#include "menubar/LinkLabel.h"
#include "menubar/MenuBarView.h"
#include "menubar/PanelLabel.h"
#include "menubar/PanelStyle.h"
#include "menubar/SectionLabel.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace vellomar {

namespace {

QString localized(const char* text)
{
    // The context "EmergencyCodeSection" groups every string below under one name for translators.
    return QCoreApplication::translate("EmergencyCodeSection", text);
}

// "Save": the link inset on a filled rounded rectangle; the pill and its text fade together.
class FilledLinkButton : public LinkLabel {
public:
    FilledLinkButton(const QString& text, PaletteColor textColor, PaletteColor fill, QWidget* parent)
        : LinkLabel(text, std::move(textColor), parent), m_fill(std::move(fill))
    {
        // The pill fills the whole widget rect, so these margins are what keep the text 10 px from
        // its sides and 5 px from its top and bottom.
        setContentsMargins(10, 5, 10, 5);
        setDisabledOpacity(0.5);
    }

protected:
    void paintBackground(QPainter& painter) override
    {
        painter.setRenderHint(QPainter::Antialiasing);
        // Antialiasing keeps the 6 px corners smooth; the fill colour is resolved against this
        // widget each time it paints.
        painter.fillPath(PanelStyle::roundedRect(QRectF(rect()), 6), PanelStyle::color(m_fill, *this));
    }

private:
    PaletteColor m_fill;
};

} // namespace

// Four texts, picked by two facts. A set code with Method::none makes the code the only way to
// disarm. A set code with a method makes it a backup. No code and no method asks for one. No code
// with a method offers it as optional. In the second and last cases %1 becomes the method's title.
QString EmergencyCodeSection::explanation(bool codeIsSet, DisarmAuthenticator::Method method)
{
    const bool hasMethod = method != DisarmAuthenticator::Method::none;
    if (codeIsSet && !hasMethod)
        return localized(
            "No fingerprint or password on this computer: this code is how you disarm. The shortcut "
            "gives you 15 seconds to type it.");
    if (codeIsSet)
        return localized(
                   "A backup if %1 doesn't work while locked. Five wrong codes switch it off until you arm "
                   "again.")
            .arg(DisarmAuthenticator::title(method));
    if (!hasMethod)
        return localized(
            "This computer has no fingerprint or login password. Set a 4-8 digit code to be able to "
            "arm.");
    return localized("Optional: a 4-8 digit backup to disarm without %1 while the keyboard is locked.")
        .arg(DisarmAuthenticator::title(method));
}

// Only ASCII '0' to '9' pass, because each UTF-16 unit is compared against that range. "1234" and
// "12345678" pass. "123" is too short, "123456789" is too long, and "12a4" is refused.
bool EmergencyCodeSection::isValidDraft(const QString& draft)
{
    return draft.size() >= 4 && draft.size() <= 8 &&
           std::all_of(draft.begin(), draft.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

EmergencyCodeSection::EmergencyCodeSection(EmergencyCode& code, QWidget* parent)
    : QWidget(parent), m_code(code)
{
    const VellomarColors& colors = VellomarColors::shared();
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    stack->addWidget(new SectionLabel(localized("Emergency code"), this));

    auto* hint = new QWidget(this);
    // The keycaps are separate widgets, so the container carries the whole sequence as one spoken
    // sentence.
    hint->setAccessibleName(localized("Control Alt Super D, then your code, then Enter"));
    auto* keys = new QHBoxLayout;
    keys->setSpacing(4);
    // The keys as this keyboard labels them (Alt is the option key, Super the command key).
    for (const char* key : {"Ctrl", "Alt", "Super", "D"})
        keys->addWidget(new Keycap(QString::fromLatin1(key), hint));
    auto* rest = new QHBoxLayout;
    rest->setSpacing(4);
    auto* then =
        new PanelLabel(localized("then your code, then"), PanelStyle::font(12), colors.textSecondary, hint);
    then->setContentsMargins(4, 0, 4, 0);
    rest->addWidget(then);
    rest->addWidget(new Keycap(QStringLiteral("Enter"), hint));
    rest->addStretch();
    // The key names are longer than their symbols: the rest goes under the keys when one line
    // would be wider than the panel.
    const bool fitsOnOneLine =
        keys->sizeHint().width() + 4 + rest->sizeHint().width() <= MenuBarView::contentWidth;
    auto* lines = fitsOnOneLine ? static_cast<QBoxLayout*>(new QHBoxLayout(hint)) : new QVBoxLayout(hint);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(4);
    // On two lines the keys row spans the full width, and the stretch packs the keycaps to the
    // left; on one line rest's own trailing stretch does that.
    if (!fitsOnOneLine)
        keys->addStretch();
    lines->addLayout(keys);
    lines->addLayout(rest);
    stack->addWidget(hint);

    m_explanation = new PanelLabel(QString(), PanelStyle::font(12), colors.textSecondary, this);
    m_explanation->setObjectName(QStringLiteral("explanation"));
    m_explanation->setWordWrap(true);
    stack->addWidget(m_explanation);

    // This holds whichever row widget replaceControls made last.
    m_controlsSlot = new QVBoxLayout;
    m_controlsSlot->setContentsMargins(0, 0, 0, 0);
    stack->addLayout(m_controlsSlot);

    // This is connected before the first texts are set, so no change of the code after
    // construction can be missed.
    connect(&m_code, &EmergencyCode::isSetChanged, this, &EmergencyCodeSection::codeSetChanged);
    updateExplanation();
    showLinks();
}

void EmergencyCodeSection::setEditable(bool editable)
{
    // Nothing changes when the value is the same. m_controls already exists here, because the
    // constructor called showLinks.
    if (m_isEditable == editable)
        return;
    m_isEditable = editable;
    // An open editor stays enabled so its draft can still be saved or cancelled. showLinks applies
    // m_isEditable when the links come back.
    if (!m_isEditing)
        m_controls->setEnabled(m_isEditable);
}

void EmergencyCodeSection::setUnlockMethod(DisarmAuthenticator::Method method)
{
    // Only the explanation depends on the method; the links are left as they are.
    if (m_unlockMethod == method)
        return;
    m_unlockMethod = method;
    updateExplanation();
}

void EmergencyCodeSection::startEditing()
{
    // This refuses while not editable and refuses a second editor. The focus call comes after
    // showEditor, since the field only exists once that has run.
    if (!m_isEditable || m_isEditing)
        return;
    m_isEditing = true;
    showEditor();
    m_field->setFocus();
}

void EmergencyCodeSection::save()
{
    // A refused draft leaves the editor open with its text. Return can reach this while Save is
    // disabled, so setCode's result alone decides whether to close.
    if (!m_isEditing || !m_code.setCode(m_field->text()))
        return;
    closeEditor();
}

void EmergencyCodeSection::cancelEditing()
{
    if (m_isEditing)
        closeEditor();
}

void EmergencyCodeSection::closeEditor()
{
    // The draft is emptied first, while the field still exists. showLinks then replaces the row
    // that holds it.
    forgetDraft();
    m_isEditing = false;
    showLinks();
}

void EmergencyCodeSection::forgetDraft()
{
    // There is no field when no editor has been built since the last close.
    if (!m_field)
        return;
    // Emptied before it goes. QLineEdit gives no way to overwrite the buffers it kept the digits
    // in (setText takes a new one), so copies may remain in freed memory until it is reused.
    m_field->setText(QString());
    // Only the pointers are cleared here; the widgets go with their row when replaceControls
    // schedules its deletion.
    m_field = nullptr;
    m_save = nullptr;
}

void EmergencyCodeSection::updateSaveButton()
{
    // This runs on every text change and once when the editor is built, so an empty field starts
    // with Save disabled.
    m_save->setEnabled(isValidDraft(m_field->text()));
}

void EmergencyCodeSection::updateExplanation()
{
    m_explanation->setText(explanation(m_code.isSet(), m_unlockMethod));
}

void EmergencyCodeSection::codeSetChanged()
{
    updateExplanation();
    // The links name what there is to do with the code; an open editor keeps its draft.
    if (!m_isEditing)
        showLinks();
}

QHBoxLayout* EmergencyCodeSection::replaceControls()
{
    // Later, not now: this may run inside a signal of one of its buttons.
    if (m_controls) {
        // Hiding at once takes the old row off screen now. deleteLater frees it, and its child
        // widgets with it, once control is back in the event loop, after the clicked handler that
        // may have called this has returned.
        m_controls->hide();
        m_controls->deleteLater();
    }
    m_controls = new QWidget(this);
    m_controlsSlot->addWidget(m_controls);
    auto* row = new QHBoxLayout(m_controls);
    row->setContentsMargins(0, 0, 0, 0);
    return row;
}

void EmergencyCodeSection::showEditor()
{
    const VellomarColors& colors = VellomarColors::shared();
    QHBoxLayout* row = replaceControls();
    row->setSpacing(8);
    m_field = new QLineEdit(m_controls);
    m_field->setObjectName(QStringLiteral("codeField"));
    // Password echo mode shows only mask characters, never the digits.
    m_field->setEchoMode(QLineEdit::Password);
    m_field->setPlaceholderText(localized("4-8 digits"));
    m_field->setFont(PanelStyle::monospacedFont(13));
    // The colours are resolved once, when the editor is built, and written into the style sheet as
    // fixed colour names.
    m_field->setStyleSheet(
        QStringLiteral("QLineEdit { background: %1; border: 2px solid %2; border-radius: 6px;"
                       " padding: 6px 10px; }")
            .arg(PanelStyle::color(colors.bgSurface, *this).name(),
                 PanelStyle::color(colors.watch, *this).name()));
    // A stretch factor of 1 gives the field all the width left over by Save and Cancel.
    row->addWidget(m_field, 1);
    m_save = new FilledLinkButton(localized("Save"), colors.textOnAccent, colors.watch, m_controls);
    m_save->setObjectName(QStringLiteral("save"));
    row->addWidget(m_save);
    auto* cancel = new LinkLabel(localized("Cancel"), colors.textSecondary, m_controls);
    cancel->setObjectName(QStringLiteral("cancel"));
    row->addWidget(cancel);
    connect(m_field, &QLineEdit::textChanged, this, [this] { updateSaveButton(); });
    // Return in the field and a Save click both go through save, so the same check applies to
    // both.
    connect(m_field, &QLineEdit::returnPressed, this, [this] { save(); });
    connect(m_save, &QAbstractButton::clicked, this, [this] { save(); });
    connect(cancel, &QAbstractButton::clicked, this, [this] { cancelEditing(); });
    updateSaveButton();
}

void EmergencyCodeSection::showLinks()
{
    const VellomarColors& colors = VellomarColors::shared();
    QHBoxLayout* row = replaceControls();
    row->setSpacing(14);
    // The link's text follows the code's current state each time the row is rebuilt.
    auto* setOrChange = new LinkLabel(m_code.isSet() ? localized("Change code") : localized("Set code"),
                                      colors.watchStrong, m_controls);
    setOrChange->setObjectName(QStringLiteral("setCode"));
    connect(setOrChange, &QAbstractButton::clicked, this, [this] { startEditing(); });
    row->addWidget(setOrChange);
    if (m_code.isSet()) {
        auto* remove = new LinkLabel(localized("Remove"), colors.alertStrong, m_controls);
        remove->setObjectName(QStringLiteral("remove"));
        // This runs inside the Remove link's own clicked signal. If clear emits isSetChanged
        // there, the rebuild that follows relies on replaceControls deleting the old row later
        // rather than at once.
        connect(remove, &QAbstractButton::clicked, this, [this] { m_code.clear(); });
        row->addWidget(remove);
    }
    row->addStretch();
    // A disabled link draws itself faded.
    m_controls->setEnabled(m_isEditable);
}

} // namespace vellomar
