// test-main: gui
#include "menubar/EmergencyCodeSection.h"
#include "menubar/PermissionRow.h"
#include "menubar/SectionLabel.h"
#include "menubar/ToggleSwitch.h"
#include "menubar/VellomarButton.h"
#include "menubar/VellomarColors.h"
#include "remote/AlertFrequency.h"
#include "support/PanelRig.h"
#include "support/ShownWords.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

using namespace vellomar;
using Method = DisarmAuthenticator::Method;

namespace {

// The panel over the rig's models, shown offscreen as its own window.
struct Panel {
    // The view is declared after the rig, so it is destroyed before the rig it was made from.
    test::PanelRig rig;
    std::unique_ptr<MenuBarView> view;

    void open()
    {
        view = rig.makeView();
        // The panel is sized before showing and again after, because the refresh on opening can
        // change what it holds and so its size hint.
        view->resize(view->sizeHint());
        view->show();
        test::drainEvents(); // the refresh on opening, and the window report
        view->resize(view->sizeHint());
    }

    template <typename T> T* find(const char* name) const
    {
        // A missing child records a failure naming the object, and null is returned.
        T* child = view->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    bool shows(const char* name) const { return find<QWidget>(name)->isVisible(); }
    VellomarButton* action() const { return find<VellomarButton>("actionButton"); }
    QString text(const char* name) const { return find<QLabel>(name)->text(); }
    // Null when the panel has no row for that permission.
    PermissionRow* row(Permission permission) const
    {
        for (PermissionRow* row : view->findChildren<PermissionRow*>())
            if (row->permission() == permission)
                return row;
        return nullptr;
    }
    // The controls that only work while disarmed.
    std::vector<QWidget*> disarmedOnlyControls() const
    {
        return {find<QWidget>("alertFrequencyPicker"), find<QWidget>("armShortcutSwitch"),
                find<QWidget>("historyButton"), find<QWidget>("quitButton")};
    }

    // Keeps the panel at 1x and 2x beside the test binaries.
    void render(const QString& name) const
    {
        const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/artifacts/menubar");
        QDir().mkpath(folder);
        view->resize(view->sizeHint());
        for (int scale : {1, 2}) {
            QImage image(view->size() * scale, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(scale);
            image.fill(Qt::transparent);
            view->render(&image);
            EXPECT_TRUE(image.save(QStringLiteral("%1/%2@%3x.png").arg(folder, name).arg(scale)));
        }
    }
};

// Every text the panel shows or speaks: labels, buttons, captions, choices, placeholders,
// accessible names and tool tips of what is visible.
QStringList shownTexts(const QWidget& panel)
{
    QStringList texts;
    // isVisibleTo(&panel) skips what is hidden within the panel, even while the panel itself is
    // not on screen.
    for (const QWidget* widget : panel.findChildren<const QWidget*>()) {
        if (!widget->isVisibleTo(&panel))
            continue;
        // The type checks are independent, so a widget can add more than one text. Every visible
        // widget also adds its accessible name and tool tip, and the empty ones are removed at the
        // end.
        if (const auto* label = qobject_cast<const QLabel*>(widget))
            texts << label->text();
        if (const auto* caption = qobject_cast<const SectionLabel*>(widget))
            texts << caption->shownText();
        if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
            texts << button->text();
        if (const auto* picker = qobject_cast<const QComboBox*>(widget))
            for (int i = 0; i < picker->count(); ++i)
                texts << picker->itemText(i);
        if (const auto* field = qobject_cast<const QLineEdit*>(widget))
            texts << field->placeholderText();
        texts << widget->accessibleName() << widget->toolTip();
    }
    texts.removeAll(QString());
    return texts;
}

TEST(MenuBarViewTest, everyShownTextNamesOnlyWhatThisDesktopHas)
{
    Panel p;
    // A desktop with no camera, no input listening, no password and no cloud account, but with an
    // emergency code. This brings out the texts shown only in those cases.
    p.rig.hasCamera = false;
    p.rig.input.listens = false;
    p.rig.authentication.canUsePassword = false;
    p.rig.cloudDatabase.accountStatusAnswer = platform::CloudAccountStatus::noAccount;
    p.rig.handler->preparationResult = {Permission::inputMonitoring, Permission::iCloud};
    ASSERT_TRUE(p.rig.emergencyCode.setCode(QStringLiteral("2468")));
    p.open();
    // The arm is refused because of the two missing permissions, which brings up the banner whose
    // text is checked below.
    p.rig.machine.send(ArmingEvent::arm()); // refused: the banner
    test::drainEvents();
    auto* section = new EmergencyCodeSection(p.rig.emergencyCode);
    section->setUnlockMethod(Method::none);
    p.view->setEmergencyCodeSection(section);
    test::drainEvents();
    QStringList texts = shownTexts(*p.view);
    // These asserts make sure the rarer texts really are among those checked.
    ASSERT_TRUE(texts.contains(QStringLiteral("No fingerprint or password: your emergency code disarms")));
    ASSERT_TRUE(texts.contains(
        MenuBarView::missingPermissionsMessage({Permission::inputMonitoring, Permission::iCloud})));
    ASSERT_TRUE(texts.contains(EmergencyCodeSection::explanation(true, Method::none)));
    // Adds, for 3 methods × 3 triggers × 4 states, both the status detail and the action title,
    // which is 72 texts the panel may show later.
    for (Method method : {Method::touchID, Method::password, Method::none})
        for (TriggerKind kind : {TriggerKind::wake, TriggerKind::input, TriggerKind::power})
            for (const ArmingState& state :
                 {ArmingState::armed(), ArmingState::grace(kind), ArmingState::incident(kind),
                  ArmingState::disarming(ArmingState::armed())})
                texts << MenuBarView::statusDetail(DisarmAuthenticator::title(method), state)
                      << MenuBarView::actionTitle(state, DisarmAuthenticator::title(method));
    for (const QString& text : texts)
        EXPECT_EQ(test::foreignWord(text), QString()) << text.toStdString();
}

TEST(MenuBarViewTest, disarmedWithNothingMissing)
{
    Panel p;
    p.open();
    p.render(QStringLiteral("disarmed"));
    // The defaults: everything granted, the disarmed controls enabled, and the alert frequency at
    // "Every minute".
    EXPECT_EQ(p.text("statusTitle"), "Asleep");
    EXPECT_FALSE(p.shows("missingPermissionBanner"));
    EXPECT_FALSE(p.shows("permissionHint"));
    EXPECT_FALSE(p.shows("armShortcutUnavailable"));
    EXPECT_EQ(p.action()->text(), "Arm");
    EXPECT_EQ(p.action()->style(), VellomarButton::Style::primary);
    EXPECT_TRUE(p.action()->isEnabled());
    for (QWidget* control : p.disarmedOnlyControls())
        EXPECT_TRUE(control->isEnabled()) << control->objectName().toStdString();
    for (Permission permission : shownPermissions())
        EXPECT_TRUE(p.row(permission)->isGranted()) << rawValue(permission).toStdString();
    EXPECT_EQ(p.find<QComboBox>("alertFrequencyPicker")->currentText(), "Every minute");
    EXPECT_TRUE(p.text("versionLine").startsWith("Vellomar "));
}

TEST(MenuBarViewTest, disarmedWithThreeMissingShowsTheBannerAndTheHint)
{
    Panel p;
    p.rig.cameras.authorization = platform::CameraAuthorization::denied;
    p.rig.input.listens = false;
    p.rig.cloudDatabase.accountStatusAnswer = platform::CloudAccountStatus::noAccount;
    p.rig.handler->preparationResult = {Permission::camera, Permission::inputMonitoring, Permission::iCloud};
    p.open();
    // The banner shows only after an arming has been refused; the hint shows from the start.
    EXPECT_FALSE(p.shows("missingPermissionBanner")) << "nothing refused before an arming";
    EXPECT_TRUE(p.shows("permissionHint"));

    // The click tries to arm; preparation reports three missing permissions, so the machine stays
    // disarmed.
    QTest::mouseClick(p.action(), Qt::LeftButton);
    test::drainEvents();
    p.view->resize(p.view->sizeHint());
    p.render(QStringLiteral("disarmed-missing"));
    EXPECT_EQ(p.rig.machine.state(), ArmingState::disarmed());
    ASSERT_TRUE(p.shows("missingPermissionBanner"));
    EXPECT_EQ(p.view->findChild<QWidget*>("missingPermissionBanner")->findChild<QLabel*>()->text(),
              "Can't arm: Camera, Input Monitoring, and Your cloud missing");
    EXPECT_TRUE(p.row(Permission::camera)->needsAttention());
    EXPECT_TRUE(p.row(Permission::accessibility)->isGranted());
    EXPECT_NE(p.row(Permission::iCloud)->grantButton(), nullptr);
}

TEST(MenuBarViewTest, armingDisablesTheSettingsAndOffersCancel)
{
    Panel p;
    // An empty preparation result means nothing is missing, so the click moves to arming.
    p.rig.handler->preparationResult = {};
    p.open();
    QTest::mouseClick(p.action(), Qt::LeftButton);
    test::drainEvents();
    p.render(QStringLiteral("arming"));
    EXPECT_EQ(p.rig.machine.state(), ArmingState::arming());
    EXPECT_EQ(p.text("statusTitle"), QString::fromUtf8("Arming\u2026"));
    EXPECT_EQ(p.action()->text(), "Cancel");
    EXPECT_EQ(p.action()->style(), VellomarButton::Style::secondary);
    EXPECT_TRUE(p.action()->isEnabled());
    for (QWidget* control : p.disarmedOnlyControls())
        EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
    EXPECT_TRUE(p.row(Permission::location)->isGranted());

    // The same button now cancels, returning to disarmed and re-enabling the controls.
    QTest::mouseClick(p.action(), Qt::LeftButton);
    test::drainEvents();
    EXPECT_EQ(p.rig.machine.state(), ArmingState::disarmed());
    EXPECT_EQ(p.text("statusTitle"), "Asleep");
    for (QWidget* control : p.disarmedOnlyControls())
        EXPECT_TRUE(control->isEnabled()) << control->objectName().toStdString();
}

TEST(MenuBarViewTest, noCameraCarriesItsNoteBeforeAndAfterTheCheck)
{
    Panel p;
    // Without a camera or fingerprint, the camera row carries its note instead of asking for
    // attention, and the fingerprint row names the password as the way to disarm.
    p.rig.hasCamera = false;
    p.rig.authentication.canUsePassword = true;
    p.rig.authentication.canUseBiometrics = false;
    p.open();
    p.render(QStringLiteral("no-camera"));
    const QString note =
        QStringLiteral("No camera on this computer: Vellomar still locks it and alerts you, without photos.");
    EXPECT_EQ(p.row(Permission::camera)->shownDetail(), note);
    EXPECT_FALSE(p.row(Permission::camera)->needsAttention());
    EXPECT_EQ(p.row(Permission::touchID)->shownDetail(),
              "No fingerprint here: you disarm with your password for this computer");
    EXPECT_EQ(p.text("statusDetail"), "Vellomar is disarmed.");
}

TEST(MenuBarViewTest, darkAppearanceRender)
{
    Panel p;
    p.view = p.rig.makeView();
    // The colour scheme is set before the first show, and the corner pixel must match the dark
    // surface colour.
    p.view->setProperty("colorScheme", QStringLiteral("dark"));
    p.view->resize(p.view->sizeHint());
    p.view->show();
    test::drainEvents();
    p.view->resize(p.view->sizeHint());
    p.render(QStringLiteral("disarmed-dark"));
    const QImage image = p.view->grab().toImage();
    EXPECT_EQ(image.pixelColor(2, 2), VellomarColors::shared().bgSurface.resolve(ColorScheme::dark));
}

TEST(MenuBarViewTest, grantRequestsThenRefreshesOncePerPress)
{
    Panel p;
    p.rig.cloudDatabase.accountStatusAnswer = platform::CloudAccountStatus::noAccount;
    p.open();
    const int refreshesBefore = p.rig.cloudDatabase.accountStatusCalls;
    ASSERT_NE(p.row(Permission::iCloud)->grantButton(), nullptr);
    // The answer is switched before the press, so the single refresh that follows the request
    // shows the cloud as granted.
    p.rig.cloudDatabase.accountStatusAnswer = platform::CloudAccountStatus::available;
    QTest::mouseClick(p.row(Permission::iCloud)->grantButton(), Qt::LeftButton);
    test::drainEvents();
    EXPECT_EQ(p.rig.urlOpener.opened.size(), 1) << "the cloud's help section";
    EXPECT_EQ(p.rig.cloudDatabase.accountStatusCalls, refreshesBefore + 1);
    EXPECT_TRUE(p.row(Permission::iCloud)->isGranted()) << "the refresh after the request";
}

TEST(MenuBarViewTest, pickerAndSwitchWriteThroughTheirModels)
{
    Panel p;
    p.open();
    auto* picker = p.find<QComboBox>("alertFrequencyPicker");
    // setCurrentIndex does not emit activated, so the signal is raised by hand as a user's choice
    // would raise it; index 0 stores "once".
    picker->setCurrentIndex(0);
    emit picker->activated(0);
    EXPECT_EQ(p.rig.defaults.stringValue(QStringLiteral("alertFrequency")), "once");

    p.rig.defaults.setString(QStringLiteral("alertFrequency"), QStringLiteral("everyPhoto"));
    EXPECT_EQ(picker->currentText(), "Every photo");
    p.rig.defaults.setString(QStringLiteral("alertFrequency"), QStringLiteral("hourly"));
    // The picker follows later writes to the setting; an unknown value shows the default choice.
    EXPECT_EQ(picker->currentText(), "Every minute") << "a text that names no case reads as the default";

    auto* toggle = p.find<ToggleSwitch>("armShortcutSwitch");
    EXPECT_TRUE(toggle->isChecked());
    // The switch starts on; one click turns the shortcut off and stores false.
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_FALSE(p.rig.armShortcut.isEnabled());
    EXPECT_EQ(p.rig.defaults.boolValue(ArmShortcut::enabledKey), false);
    EXPECT_FALSE(toggle->isChecked());
}

TEST(MenuBarViewTest, quitAndHistoryWorkOnlyWhileDisarmed)
{
    Panel p;
    p.rig.handler->preparationResult = {};
    p.open();
    p.rig.machine.send(ArmingEvent::arm());
    test::drainEvents();
    // While arming, the direct quit() and both button clicks are ignored.
    p.view->quit();
    QTest::mouseClick(p.find<QWidget>("quitButton"), Qt::LeftButton);
    QTest::mouseClick(p.find<QWidget>("historyButton"), Qt::LeftButton);
    EXPECT_EQ(p.rig.quitCalls, 0);
    EXPECT_EQ(p.rig.historyOpened, 0);

    // After the disarm request, the same clicks each take effect once.
    p.rig.machine.send(ArmingEvent::disarmRequested());
    test::drainEvents();
    QTest::mouseClick(p.find<QWidget>("historyButton"), Qt::LeftButton);
    QTest::mouseClick(p.find<QWidget>("quitButton"), Qt::LeftButton);
    EXPECT_EQ(p.rig.historyOpened, 1);
    EXPECT_EQ(p.rig.quitCalls, 1);
}

TEST(MenuBarViewTest, panelClosesItsWindowWhenTheAlarmIsArmed)
{
    // Declared before the panel, so it is destroyed after it: the panel's unique_ptr deletes the
    // view first, which removes it from the window. In the other order, the window would delete
    // its child view and the unique_ptr would delete it again.
    QWidget window; // outlives the panel inside it
    Panel p;
    p.rig.handler->preparationResult = {};
    p.view = p.rig.makeView();
    p.view->setParent(&window);
    window.show();
    test::drainEvents();
    ASSERT_EQ(p.view->panel().window(), &window);

    QTest::mouseClick(p.action(), Qt::LeftButton);
    test::drainEvents();
    EXPECT_TRUE(window.isVisible()) << "arming keeps the panel";
    // Arming lasts until the manual clock moves on. Once the state is armed, the panel's window is
    // hidden.
    p.rig.clock.advance(5);
    test::drainEvents();
    EXPECT_EQ(p.rig.machine.state(), ArmingState::armed());
    EXPECT_FALSE(window.isVisible());
}

} // namespace
