/*
 * Builds the tray panel's single column of widgets and keeps it in step with the alarm models. The
 * constructor lays out these parts in order: header, permission banner and hint, permission rows,
 * slots for components supplied later, phone-alert picker, arm shortcut, action button, footer and
 * version line. It then connects the models' change signals to sync, which recomputes every text,
 * visibility and enabled state from the models in one pass. User actions go back out only through
 * the models: the action button sends arming events, the picker writes the setting, and the
 * switches call their models. The panel window is learned through WindowReader and closed when the
 * state leaves the openable states.
 */
#include "menubar/MenuBarView.h"

#include "alarm/AppConfig.h"
#include "alarm/ArmShortcut.h"
#include "alarm/ArmingStateMachine.h"
#include "alarm/EmergencyCode.h"
#include "alarm/PermissionChecker.h"
#include "alarm/TriggerKind.h"
#include "menubar/EyeTypeGrid.h"
#include "menubar/Keycap.h"
#include "menubar/PanelLabel.h"
#include "menubar/PanelStyle.h"
#include "menubar/PermissionRow.h"
#include "menubar/SectionLabel.h"
#include "menubar/TextButton.h"
#include "menubar/ToggleSwitch.h"
#include "menubar/VellomarButton.h"
#include "menubar/WindowReader.h"
#include "platform/BuildConfig.h"
#include "platform/UserDefaults.h"
#include "remote/AlertFrequency.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QCoreApplication>
#include <QGraphicsDropShadowEffect>
#include <QLocale>
#include <QPainter>
#include <QSvgRenderer>

#include <unicode/listformatter.h>

#include <algorithm>

namespace vellomar {

namespace {

// Vertical gap between the column's top-level children. Qt gives hidden widgets no spacing, so an
// empty slot leaves no gap.
constexpr int childSpacing = 14;

// Looks the text up in the "MenuBarView" translation context. With no translation installed, the
// source text comes back unchanged.
QString localized(const char* text)
{
    return QCoreApplication::translate("MenuBarView", text);
}

// The states in which the panel may stay open. closePanelWhenArmed closes the window on the step
// from one of these states to any other.
bool isOpenable(const ArmingState& state)
{
    return state.is() == ArmingState::Case::disarmed || state.is() == ArmingState::Case::arming;
}

// The text with its first character upper-cased and the rest unchanged.
QString withCapitalFirst(const QString& text)
{
    // Guards at(0), which would be out of range on an empty string.
    if (text.isEmpty())
        return text;
    // A character outside the BMP is a surrogate pair, so both code units are upper-cased
    // together. A lone high surrogate at the end counts as one unit. Example: "your password"
    // becomes "Your password".
    const int first = text.at(0).isHighSurrogate() && text.size() > 1 ? 2 : 1;
    return QLocale().toUpper(text.left(first)) + text.mid(first);
}

// Joined as the current locale lists things with "and".
QString joinedWithAnd(const QStringList& items)
{
    UErrorCode status = U_ZERO_ERROR;
    // If ICU rejects Qt's BCP 47 name, the root locale is used instead. The error is then cleared,
    // because ICU calls return at once when handed a failing status.
    icu::Locale locale = icu::Locale::forLanguageTag(QLocale().bcp47Name().toStdString(), status);
    if (U_FAILURE(status)) {
        locale = icu::Locale::getRoot();
        status = U_ZERO_ERROR;
    }
    std::unique_ptr<icu::ListFormatter> formatter(icu::ListFormatter::createInstance(locale, status));
    // If no list formatter can be made, a plain comma join still gives a readable message.
    if (U_FAILURE(status))
        return items.join(QStringLiteral(", "));
    std::vector<icu::UnicodeString> parts;
    for (const QString& item : items)
        parts.emplace_back(reinterpret_cast<const UChar*>(item.utf16()), int32_t(item.size()));
    icu::UnicodeString joined;
    // In English, three items "A", "B", "C" come out as "A, B, and C", and two items as "A and B".
    formatter->format(parts.data(), int32_t(parts.size()), joined, status);
    if (U_FAILURE(status))
        return items.join(QStringLiteral(", "));
    // QString copies the buffer, so the result does not depend on joined outliving this function.
    return QString(reinterpret_cast<const QChar*>(joined.getBuffer()), joined.length());
}

// incident gets the alert mark and disarmed the closed mark. Every other state (arming, armed,
// grace, disarming) shows the open mark.
QString markResource(const ArmingState& state)
{
    switch (state.is()) {
    case ArmingState::Case::incident:
        return QStringLiteral(":/vellomar/images/MarkAlert.svg");
    case ArmingState::Case::disarmed:
        return QStringLiteral(":/vellomar/images/MarkClosed.svg");
    default:
        return QStringLiteral(":/vellomar/images/MarkOpen.svg");
    }
}

// A 1-pixel line in the border colour, as wide as the column.
class Divider : public QWidget {
public:
    explicit Divider(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // Fills the whole 1-pixel-high rectangle, so the line spans whatever width the layout
        // gives the divider.
        QPainter(this).fillRect(rect(), PanelStyle::color(VellomarColors::shared().border, *this));
    }
};

} // namespace

// The mark of the header, 44 wide, with its soft shadow.
class MenuBarView::Mark : public QWidget {
public:
    explicit Mark(QWidget* parent) : QWidget(parent)
    {
        setFixedSize(44, 44);
        auto* shadow = new QGraphicsDropShadowEffect(this);
        // An 18% alpha: 255 × 0.18 = 45.9, which truncates to 45.
        shadow->setColor(QColor(0, 0, 0, int(255 * 0.18)));
        shadow->setBlurRadius(8);
        shadow->setOffset(0, 2);
        setGraphicsEffect(shadow);
    }

    void setImage(const QString& resource)
    {
        // sync calls this on every model change, so an unchanged resource skips the reload and the
        // repaint.
        if (resource == m_resource)
            return;
        m_resource = resource;
        m_image.load(resource);
        update();
    }
    const QString& image() const { return m_resource; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // The SVG's own size is scaled to fit the 44×44 box, keeping its aspect, and then centred.
        // Example: a 40×32 default becomes 44×35.2 and is drawn at y = (44 − 35.2) / 2 = 4.4.
        QSizeF size = m_image.defaultSize();
        size.scale(QSizeF(this->size()), Qt::KeepAspectRatio);
        m_image.render(&painter,
                       QRectF(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size));
    }

private:
    QString m_resource;
    QSvgRenderer m_image;
};

// The missing-permission banner: an alert octagon and the message on a soft alert fill.
class MenuBarView::Banner : public QWidget {
public:
    explicit Banner(QWidget* parent)
        : QWidget(parent), m_text(new PanelLabel({}, PanelStyle::font(12, QFont::DemiBold),
                                                 VellomarColors::shared().alertStrong, this))
    {
        m_text->setWordWrap(true);
        auto* row = new QHBoxLayout(this);
        // The left margin is 10 + 13 + 6 = 29. This leaves a column for the octagon that
        // paintEvent draws at x = 10, with 6 px before the text.
        row->setContentsMargins(10 + iconSize + 6, 10, 10, 10);
        row->addWidget(m_text, 1);
    }

    void setText(const QString& text) { m_text->setText(text); }
    QString text() const { return m_text->text(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const auto& colors = VellomarColors::shared();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(PanelStyle::roundedRect(rect(), 10), PanelStyle::color(colors.alertSubtle, *this));

        // Centres the icon on the first line of text. Example: a line height of 16 puts its top at
        // the label's top + (16 − 13) / 2 = 1.5.
        const QRectF icon(10,
                          m_text->geometry().top() + (QFontMetricsF(m_text->font()).height() - iconSize) / 2,
                          iconSize, iconSize);
        QPolygonF octagon;
        // Vertices sit at 22.5° + 45°·i. This puts two vertices on each side of every axis, so the
        // octagon's flat edges are vertical and horizontal.
        for (int i = 0; i < 8; ++i) {
            const double angle = (22.5 + 45.0 * i) * M_PI / 180.0;
            octagon << icon.center() +
                           QPointF(std::cos(angle), std::sin(angle)) * (iconSize / 2.0 / std::cos(M_PI / 8));
        }
        const QColor strong = PanelStyle::color(colors.alertStrong, *this);
        painter.setPen(Qt::NoPen);
        painter.setBrush(strong);
        // Clipping to the square keeps rounding error in the vertices from spilling past the
        // icon's box.
        painter.drawPolygon(octagon.intersected(QPolygonF(icon)));
        const QColor subtle = PanelStyle::color(colors.alertSubtle, *this);
        // The exclamation mark is drawn in the fill colour on top of the strong octagon. It is a
        // stroke from 3.5 above the centre to 1 below it, plus a dot of radius 1 at 3.5 below.
        painter.setPen(QPen(subtle, 1.6, Qt::SolidLine, Qt::RoundCap));
        const QPointF c = icon.center();
        painter.drawLine(c + QPointF(0, -3.5), c + QPointF(0, 1));
        painter.setPen(Qt::NoPen);
        painter.setBrush(subtle);
        painter.drawEllipse(c + QPointF(0, 3.5), 1, 1);
    }

private:
    static constexpr double iconSize = 13;
    PanelLabel* m_text;
};

MenuBarView::MenuBarView(Models models, QWidget* parent)
    : QWidget(parent), m_models(std::move(models)), m_isOpenable(isOpenable(m_models.machine.state()))
{
    const auto& colors = VellomarColors::shared();
    setFixedWidth(width);
    // Each window it reports goes to rememberWindow, which ignores null and keeps the last one for
    // closePanelWhenArmed.
    new WindowReader([this](QWidget* window) { rememberWindow(window); }, this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(childSpacing);
    // The layout does not impose the view's minimum or maximum size. The height instead comes from
    // heightForWidth and sizeHint at the fixed 320 width.
    column->setSizeConstraint(QLayout::SetNoConstraint);

    column->addWidget(buildHeader());

    m_banner = new Banner(this);
    m_banner->setObjectName(QStringLiteral("missingPermissionBanner"));
    column->addWidget(m_banner);

    m_hint =
        new PanelLabel(localized("Already on as the help page says? Go through its steps for Vellomar again, "
                                 "then grant again and reopen Vellomar."),
                       PanelStyle::font(11), colors.textSecondary, this);
    m_hint->setObjectName(QStringLiteral("permissionHint"));
    m_hint->setWordWrap(true);
    column->addWidget(m_hint);

    column->addWidget(divider());
    auto* rows = new QVBoxLayout;
    rows->setSpacing(6);
    // One row per shown permission, each capturing its own permission for grant. m_rows keeps them
    // so sync can update each row's state and note.
    for (Permission permission : shownPermissions()) {
        auto* row = new PermissionRow(
            permission, [this, permission] { grant(permission); }, this);
        m_rows.push_back(row);
        rows->addWidget(row);
    }
    column->addLayout(rows);
    column->addWidget(divider());

    column->addWidget(new SectionLabel(localized("Eye type"), this));
    m_eyeGrid = makeSlot();
    column->addWidget(m_eyeGrid.holder);
    // The grid fills its slot at once. The emergency-code and launch-at-login slots stay hidden
    // until their setters are called.
    setEyeTypeGrid(new EyeTypeGrid(m_models.defaults, this));
    m_emergencySection = makeSlot();
    column->addWidget(m_emergencySection.holder);
    column->addWidget(buildPhoneAlerts());
    column->addWidget(buildArmShortcut());
    m_launchAtLogin = makeSlot();
    column->addWidget(m_launchAtLogin.holder);

    m_action = new VellomarButton(localized("Arm"), VellomarButton::Style::primary, this);
    m_action->setObjectName(QStringLiteral("actionButton"));
    connect(m_action, &VellomarButton::clicked, this, &MenuBarView::actionClicked);
    column->addWidget(m_action);

    column->addWidget(buildFooter());

    auto* version = new PanelLabel(QStringLiteral("Vellomar ") + AppConfig::shared().version(),
                                   PanelStyle::monospacedFont(10), colors.textSecondary, this);
    version->setObjectName(QStringLiteral("versionLine"));
    version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(version);

    auto& machine = m_models.machine;
    auto& permissions = m_models.permissions;
    // Both stateChanged connections target this view, and Qt calls them in connection order. So
    // sync updates the texts before closePanelWhenArmed decides whether to close.
    connect(&machine, &ArmingStateMachine::stateChanged, this, &MenuBarView::sync);
    connect(&machine, &ArmingStateMachine::stateChanged, this, &MenuBarView::closePanelWhenArmed);
    connect(&machine, &ArmingStateMachine::missingPermissionsChanged, this, &MenuBarView::sync);
    // Any change to what the checker knows re-runs the whole sync, not just the permission rows.
    for (auto signal : {&PermissionChecker::missingChanged, &PermissionChecker::hasCheckedChanged,
                        &PermissionChecker::unlockMethodChanged, &PermissionChecker::hasCameraChanged})
        connect(&permissions, signal, this, &MenuBarView::sync);
    connect(&m_models.emergencyCode, &EmergencyCode::isSetChanged, this, &MenuBarView::sync);
    connect(&m_models.armShortcut, &ArmShortcut::isEnabledChanged, this, &MenuBarView::sync);
    connect(&m_models.armShortcut, &ArmShortcut::isUnavailableChanged, this, &MenuBarView::sync);
    // The defaults signal fires for every key. Only the alert-frequency key matters to this view,
    // so all other keys are ignored here.
    connect(&m_models.defaults, &platform::UserDefaults::changed, this, [this](const QString& key) {
        if (key == alertFrequencyKey)
            sync();
    });
    // Every label was created empty, so this first pass fills them before the panel is ever shown.
    sync();
}

QWidget* MenuBarView::buildHeader()
{
    const auto& colors = VellomarColors::shared();
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    m_mark = new Mark(header);
    row->addWidget(m_mark, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = new PanelLabel({}, PanelStyle::font(17, QFont::DemiBold), colors.textPrimary, header);
    m_title->setObjectName(QStringLiteral("statusTitle"));
    m_detail = new PanelLabel({}, PanelStyle::font(12), colors.textSecondary, header);
    m_detail->setObjectName(QStringLiteral("statusDetail"));
    m_detail->setWordWrap(true);
    texts->addWidget(m_title);
    texts->addWidget(m_detail);
    // A stretch factor of 1 gives the title and detail all the width the 44-px mark leaves.
    row->addLayout(texts, 1);
    return header;
}

QWidget* MenuBarView::buildPhoneAlerts()
{
    auto* group = new QWidget(this);
    auto* column = new QVBoxLayout(group);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(new SectionLabel(localized("Phone alerts"), group));

    m_alertFrequency = new QComboBox(group);
    m_alertFrequency->setObjectName(QStringLiteral("alertFrequencyPicker"));
    m_alertFrequency->setAccessibleName(localized("Phone alerts"));
    for (AlertFrequency frequency : allAlertFrequencies())
        m_alertFrequency->addItem(alertFrequencyTitle(frequency), rawValue(frequency));
    m_alertFrequency->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // activated fires only on a user's choice, not when sync calls setCurrentIndex. This keeps
    // sync from writing the setting back.
    connect(m_alertFrequency, &QComboBox::activated, this, &MenuBarView::alertFrequencyChosen);
    column->addWidget(m_alertFrequency);

    // The web address is shown inside the explanation at %1.
    const QString address = QString::fromUtf8(build::webHost) + QStringLiteral("/app");
    auto* explanation = new PanelLabel(
        QCoreApplication::translate(
            "MenuBarView", "Every photo still goes to your cloud straight away. This only sets how "
                           "often your phone and the browsers with alerts on (%1) are told during one "
                           "incident; the first photo with a face always is.")
            .arg(address),
        PanelStyle::font(11), VellomarColors::shared().textSecondary, group);
    explanation->setWordWrap(true);
    column->addWidget(explanation);
    return group;
}

QWidget* MenuBarView::buildArmShortcut()
{
    const auto& colors = VellomarColors::shared();
    auto* control = new QWidget(this);
    auto* row = new QHBoxLayout(control);
    row->setContentsMargins(0, 0, 0, 0);

    auto* label = new QVBoxLayout;
    label->setSpacing(4);
    auto* keys = new QWidget(control);
    keys->setAccessibleName(localized("Arm shortcut, Control Alt Super A"));
    auto* name = new PanelLabel(localized("Arm shortcut"), PanelStyle::font(13, QFont::DemiBold),
                                colors.textPrimary, keys);
    name->setContentsMargins(0, 0, 4, 0);
    auto* caps = new QHBoxLayout;
    caps->setSpacing(4);
    // The keys as this keyboard labels them (Alt is the option key, Super the command key).
    for (const char* key : {"Ctrl", "Alt", "Super", "A"})
        caps->addWidget(new Keycap(QString::fromLatin1(key), keys));
    caps->addStretch();
    // The key names are longer than their symbols: they go under the name when the row is full.
    const int room = contentWidth - ToggleSwitch(nullptr).sizeHint().width() - 6;
    const bool fitsBeside = name->sizeHint().width() + 4 + caps->sizeHint().width() <= room;
    // Beside the name when they fit, otherwise the keycaps go on a line under it.
    auto* keyRow = fitsBeside ? static_cast<QBoxLayout*>(new QHBoxLayout(keys)) : new QVBoxLayout(keys);
    keyRow->setContentsMargins(0, 0, 0, 0);
    keyRow->setSpacing(4);
    keyRow->addWidget(name);
    keyRow->addLayout(caps);
    label->addWidget(keys);

    // sync sets this label's visibility from the shortcut model.
    m_armShortcutUnavailable = new PanelLabel(localized("Another app already uses this shortcut."),
                                              PanelStyle::font(11), colors.alertStrong, control);
    m_armShortcutUnavailable->setObjectName(QStringLiteral("armShortcutUnavailable"));
    label->addWidget(m_armShortcutUnavailable);
    row->addLayout(label, 1);

    m_armShortcutSwitch = new ToggleSwitch(control);
    m_armShortcutSwitch->setObjectName(QStringLiteral("armShortcutSwitch"));
    m_armShortcutSwitch->setAccessibleName(localized("Arm shortcut"));
    connect(m_armShortcutSwitch, &ToggleSwitch::clicked, this,
            [this](bool on) { m_models.armShortcut.setEnabled(on); });
    row->addWidget(m_armShortcutSwitch, 0, Qt::AlignVCenter);
    return control;
}

QWidget* MenuBarView::buildFooter()
{
    auto* footer = new QWidget(this);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new PanelLabel(localized("Protects an awake computer only."), PanelStyle::font(12),
                                  VellomarColors::shared().textSecondary, footer));
    row->addStretch();
    m_history = new TextButton(localized("History"), PanelStyle::font(12),
                               VellomarColors::shared().textSecondary, footer);
    m_history->setObjectName(QStringLiteral("historyButton"));
    connect(m_history, &TextButton::clicked, this, [this] {
        // A null callback leaves the History button with no effect.
        if (m_models.showHistory)
            m_models.showHistory();
    });
    row->addWidget(m_history);
    m_quit = new TextButton(localized("Quit"), PanelStyle::font(12), VellomarColors::shared().textSecondary,
                            footer);
    m_quit->setObjectName(QStringLiteral("quitButton"));
    // quit refuses unless disarmed, and sync also disables this button outside the disarmed state.
    connect(m_quit, &TextButton::clicked, this, &MenuBarView::quit);
    row->addWidget(m_quit);
    return footer;
}

QWidget* MenuBarView::divider()
{
    return new Divider(this);
}

MenuBarView::Slot MenuBarView::makeSlot()
{
    Slot slot;
    // The holder is a child of the view, so it lives as long as the view does.
    slot.holder = new QWidget(this);
    slot.layout = new QVBoxLayout(slot.holder);
    slot.layout->setContentsMargins(0, 0, 0, 0);
    // Empty places take no room and no spacing.
    slot.holder->hide();
    return slot;
}

void MenuBarView::fillSlot(Slot& slot, QWidget* content)
{
    // Deletes any previous content and its layout item. Replacing a component destroys the old
    // one, and nullptr empties and hides the slot.
    while (QLayoutItem* item = slot.layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    slot.holder->setVisible(content != nullptr);
    if (content)
        slot.layout->addWidget(content);
}

void MenuBarView::setEyeTypeGrid(QWidget* grid)
{
    fillSlot(m_eyeGrid, grid);
}

void MenuBarView::setEmergencyCodeSection(QWidget* section)
{
    fillSlot(m_emergencySection, section);
}

void MenuBarView::setLaunchAtLoginSwitch(QWidget* toggle)
{
    fillSlot(m_launchAtLogin, toggle);
}

QString MenuBarView::statusTitle(const ArmingState& state)
{
    switch (state.is()) {
    case ArmingState::Case::disarmed:
        return localized("Asleep");
    case ArmingState::Case::arming:
        return localized("Arming…");
    case ArmingState::Case::armed:
        return localized("Watching");
    case ArmingState::Case::grace:
        return localized("Someone's here");
    case ArmingState::Case::incident:
        return localized("Incident in progress");
    case ArmingState::Case::disarming:
        return localized("Disarming…");
    }
    // Reached only for a value outside the listed cases. The caller then gets an empty title.
    return {};
}

QString MenuBarView::statusDetail(const QString& unlockMethodTitle, const ArmingState& state)
{
    switch (state.is()) {
    case ArmingState::Case::disarmed:
        return localized("Vellomar is disarmed.");
    case ArmingState::Case::arming:
        return localized("Take your hands off. Triggers go live in a moment.");
    case ArmingState::Case::armed:
        return localized("Input locked. Touch anything, then %1 to disarm.").arg(unlockMethodTitle);
    case ArmingState::Case::grace:
        // The unlock title starts this sentence, so it is capitalised. Example: with "your
        // password", it reads "<trigger>. Your password to cancel."
        return localized("%1. %2 to cancel.")
            .arg(triggerKindTitle(rawValue(state.trigger())), withCapitalFirst(unlockMethodTitle));
    case ArmingState::Case::incident:
        return localized("%1. Capturing and sending to your cloud.")
            .arg(triggerKindTitle(rawValue(state.trigger())));
    case ArmingState::Case::disarming:
        return localized("Confirm with %1.").arg(unlockMethodTitle);
    }
    return {};
}

QString MenuBarView::missingPermissionsMessage(const PermissionSet& missing)
{
    std::vector<std::u32string> titles;
    for (Permission permission : missing) {
        // Titles are compared as UTF-32. UTF-16 comparison would put characters outside the BMP
        // before U+E000–U+FFFF instead of after them.
        const QList<uint> codePoints = permissionTitle(permission).toUcs4();
        titles.emplace_back(codePoints.begin(), codePoints.end());
    }
    // By code point, not by locale: a title that begins in lower case sorts last.
    std::sort(titles.begin(), titles.end());
    QStringList sorted;
    for (const std::u32string& title : titles)
        sorted << QString::fromUcs4(title.data(), qsizetype(title.size()));
    return localized("Can't arm: %1 missing").arg(joinedWithAnd(sorted));
}

// No note before the first check, and none with fingerprint unlock. Password unlock always gets a
// note. With no unlock method, a note appears only when an emergency code is set.
std::optional<QString> MenuBarView::touchIDNote(bool hasChecked, DisarmAuthenticator::Method unlockMethod,
                                                bool emergencyCodeIsSet)
{
    if (!hasChecked)
        return std::nullopt;
    switch (unlockMethod) {
    case DisarmAuthenticator::Method::touchID:
        return std::nullopt;
    case DisarmAuthenticator::Method::password:
        return localized("No fingerprint here: you disarm with your password for this computer");
    case DisarmAuthenticator::Method::none:
        if (emergencyCodeIsSet)
            return localized("No fingerprint or password: your emergency code disarms");
        return std::nullopt;
    }
    return std::nullopt;
}

QString MenuBarView::actionTitle(const ArmingState& state, const QString& unlockMethodTitle)
{
    switch (state.is()) {
    case ArmingState::Case::disarmed:
        return localized("Arm");
    case ArmingState::Case::arming:
        return localized("Cancel");
    case ArmingState::Case::armed:
    case ArmingState::Case::grace:
    case ArmingState::Case::incident:
        return localized("Disarm with %1").arg(unlockMethodTitle);
    case ArmingState::Case::disarming:
        // The disarming title goes with a button that sync disables and actionClicked ignores.
        return localized("Waiting for %1…").arg(unlockMethodTitle);
    }
    return {};
}

void MenuBarView::arm()
{
    m_models.machine.send(ArmingEvent::arm());
}

void MenuBarView::requestDisarm()
{
    m_models.machine.send(ArmingEvent::disarmRequested());
}

void MenuBarView::grant(Permission permission)
{
    runGrant(&m_models.permissions, permission);
}

// Static, and it holds the checker through a QPointer, so the coroutine does not depend on the
// view. If the checker is destroyed while the request is awaited, the refresh is skipped.
QCoro::Task<> MenuBarView::runGrant(QPointer<PermissionChecker> permissions, Permission permission)
{
    co_await permissions->request(permission);
    if (!permissions)
        co_return;
    co_await permissions->refresh();
}

void MenuBarView::quit()
{
    if (m_models.machine.state().is() != ArmingState::Case::disarmed)
        return;
    if (m_models.quit)
        m_models.quit();
}

void MenuBarView::rememberWindow(QWidget* window)
{
    // A null window is ignored, so the last known window is kept.
    if (window)
        m_panel.setWindow(window);
}

QString MenuBarView::unlockMethodTitle() const
{
    return DisarmAuthenticator::title(m_models.permissions.unlockMethod());
}

void MenuBarView::sync()
{
    const ArmingState& state = m_models.machine.state();
    const PermissionChecker& permissions = m_models.permissions;
    const bool disarmed = state.is() == ArmingState::Case::disarmed;
    // Computed once, then shared by the detail text and the action title.
    const QString method = unlockMethodTitle();

    m_mark->setImage(markResource(state));
    m_title->setText(statusTitle(state));
    m_detail->setText(statusDetail(method, state));

    // The banner shows what the machine found blocking arming. The hint and the rows below use the
    // checker's current missing set instead.
    const PermissionSet& blocking = m_models.machine.missingPermissions();
    m_banner->setVisible(!blocking.empty());
    if (!blocking.empty())
        m_banner->setText(missingPermissionsMessage(blocking));

    const PermissionSet& missing = permissions.missing();
    // The hint appears only after a check, and only when accessibility or input monitoring is
    // missing.
    m_hint->setVisible(permissions.hasChecked() && (missing.contains(Permission::accessibility) ||
                                                    missing.contains(Permission::inputMonitoring)));

    for (PermissionRow* row : m_rows) {
        const Permission permission = row->permission();
        std::optional<QString> note;
        // Only the camera row (when there is no camera) and the fingerprint row get a note. Every
        // other row's note is cleared.
        if (permission == Permission::camera && !permissions.hasCamera())
            note = localized(
                "No camera on this computer: Vellomar still locks it and alerts you, without photos.");
        else if (permission == Permission::touchID)
            note = touchIDNote(permissions.hasChecked(), permissions.unlockMethod(),
                               m_models.emergencyCode.isSet());
        // Before the first check, every row shows as not granted, whatever the missing set holds.
        row->setState(permissions.hasChecked() && !missing.contains(permission), note);
    }

    const AlertFrequency frequency = alertFrequencySetting(m_models.defaults);
    // A stored value with no matching item gives findData −1, which leaves the picker with no
    // selection.
    m_alertFrequency->setCurrentIndex(m_alertFrequency->findData(rawValue(frequency)));
    // Settings can be changed only while disarmed, as can History and Quit below.
    m_alertFrequency->setEnabled(disarmed);

    m_armShortcutSwitch->setChecked(m_models.armShortcut.isEnabled());
    m_armShortcutSwitch->setEnabled(disarmed);
    m_armShortcutUnavailable->setVisible(m_models.armShortcut.isUnavailable());
    m_launchAtLogin.holder->setEnabled(disarmed);

    m_action->setText(actionTitle(state, method));
    switch (state.is()) {
    case ArmingState::Case::disarmed:
        m_action->setStyle(VellomarButton::Style::primary);
        break;
    case ArmingState::Case::armed:
    case ArmingState::Case::grace:
    case ArmingState::Case::incident:
        m_action->setStyle(VellomarButton::Style::danger);
        break;
    case ArmingState::Case::arming:
    case ArmingState::Case::disarming:
        m_action->setStyle(VellomarButton::Style::secondary);
        break;
    }
    // Disabled only while disarming, matching actionClicked, which ignores that state.
    m_action->setEnabled(state.is() != ArmingState::Case::disarming);
    m_action->update();

    m_history->setEnabled(disarmed);
    m_quit->setEnabled(disarmed);
    // Visibility and text changes alter heightForWidth, so the window is told to ask again.
    updateGeometry();
}

void MenuBarView::closePanelWhenArmed()
{
    // Closes only on the step out of the openable states. Example: disarmed→arming keeps the panel
    // open, arming→armed closes it, and armed→disarmed only records openable again.
    const bool openable = isOpenable(m_models.machine.state());
    const bool closes = m_isOpenable && !openable;
    m_isOpenable = openable;
    if (closes && m_panel.window())
        m_panel.window()->close();
}

void MenuBarView::actionClicked()
{
    switch (m_models.machine.state().is()) {
    case ArmingState::Case::disarmed:
        arm();
        break;
    case ArmingState::Case::disarming:
        break;
    default:
        // This covers arming too, where the button reads "Cancel".
        requestDisarm();
        break;
    }
}

void MenuBarView::alertFrequencyChosen(int index)
{
    // Stores the item's raw value as a string under the alert-frequency key. The defaults change
    // signal then triggers sync.
    m_models.defaults.setString(alertFrequencyKey, m_alertFrequency->itemData(index).toString());
}

int MenuBarView::heightForWidth(int width) const
{
    // The height comes from the column layout at the given width, so wrapped labels and hidden
    // slots are counted.
    return layout()->totalHeightForWidth(width);
}

QSize MenuBarView::sizeHint() const
{
    return {width, heightForWidth(width)};
}

void MenuBarView::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), PanelStyle::color(VellomarColors::shared().bgSurface, *this));
}

void MenuBarView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Each opening looks again: the owner may have granted something meanwhile.
    m_models.permissions.refresh();
}

} // namespace vellomar
