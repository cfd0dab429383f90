// test-main: gui
#include "menubar/VellomarApp.h"
#include "menubar/PanelPopup.h"
#include "support/OffscreenScreens.h"
#include "support/PanelRig.h"

#include <QScrollArea>
#include <QScrollBar>
#include <gtest/gtest.h>

#include <functional>

using namespace vellomar;

namespace {

TEST(VellomarAppTest, theItemIsInTheTrayOnlyWhileDisarmedOrArming)
{
    // A null image means the item leaves the tray; disarmed and arming are the only states with
    // one, and each has its own image.
    const std::pair<ArmingState, const char*> cases[] = {
        {ArmingState::disarmed(), ":/vellomar/images/MenuBarAsleep.svg"},
        {ArmingState::arming(), ":/vellomar/images/MenuBarWatching.svg"},
        {ArmingState::armed(), nullptr},
        {ArmingState::grace(TriggerKind::wake), nullptr},
        {ArmingState::incident(TriggerKind::power), nullptr},
        {ArmingState::disarming(ArmingState::armed()), nullptr},
    };
    for (const auto& [state, image] : cases) {
        // isInserted and menuBarImage must agree: the item is in the tray exactly when there is an
        // image.
        EXPECT_EQ(VellomarApp::isInserted(state), image != nullptr) << state.toString().toStdString();
        EXPECT_EQ(VellomarApp::menuBarImage(state),
                  image ? std::optional<QString>(QString::fromLatin1(image)) : std::nullopt);
    }
}

TEST(VellomarAppTest, armingFromThePanelThenArmedRemovesTheItemAndClosesThePanel)
{
    test::PanelRig rig;
    VellomarApp app(MenuBarView::Models{
        rig.machine, rig.permissions, rig.emergencyCode, rig.armShortcut, rig.defaults, {}, {}});
    EXPECT_TRUE(app.trayIcon().isVisible());
    // The icon's cache key serves to tell the asleep icon from the watching icon later on.
    const qint64 asleep = app.trayIcon().icon().cacheKey();

    app.togglePanel();
    test::drainEvents();
    ASSERT_TRUE(app.panelWindow().isVisible());
    EXPECT_TRUE(rig.permissions.hasChecked()) << "each opening refreshes the permissions";

    // Arming is started through the panel's content, as a press on its button would, while the
    // panel stays open.
    app.menuBarContent().arm();
    test::drainEvents();
    EXPECT_TRUE(app.trayIcon().isVisible());
    EXPECT_NE(app.trayIcon().icon().cacheKey(), asleep) << "watching";
    EXPECT_TRUE(app.panelWindow().isVisible());

    // Advancing the rig's clock by 5 lets arming finish into armed; the item then leaves the tray
    // and the open panel closes with it.
    rig.clock.advance(5);
    test::drainEvents();
    EXPECT_EQ(rig.machine.state(), ArmingState::armed());
    EXPECT_FALSE(app.trayIcon().isVisible());
    EXPECT_FALSE(app.panelWindow().isVisible());
    app.togglePanel();
    EXPECT_FALSE(app.panelWindow().isVisible()) << "nothing to open while armed";

    // An authenticated disarm brings the item back to the tray.
    rig.machine.send(ArmingEvent::disarmAuthed());
    test::drainEvents();
    EXPECT_TRUE(app.trayIcon().isVisible());
}

TEST(VellomarAppTest, aClickOnTheIconOpensAndASecondClosesThePanel)
{
    test::PanelRig rig;
    VellomarApp app(MenuBarView::Models{
        rig.machine, rig.permissions, rig.emergencyCode, rig.armShortcut, rig.defaults, {}, {}});
    // Emitting activated with Trigger stands in for a click on the tray icon; the same call opens
    // the panel and then closes it.
    emit app.trayIcon().activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(app.panelWindow().isVisible());
    emit app.trayIcon().activated(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(app.panelWindow().isVisible());
}

// Without a tray (the offscreen platform has none) the panel is an ordinary window: shown at
// start, staying when another window takes the focus, and back when the program is started
// again, but only while the item would be shown.
TEST(VellomarAppTest, withoutATrayThePanelIsAWindowOfItsOwn)
{
    // The whole test depends on the platform having no tray, since that is what makes the panel an
    // ordinary window.
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    test::PanelRig rig;
    VellomarApp app(MenuBarView::Models{
        rig.machine, rig.permissions, rig.emergencyCode, rig.armShortcut, rig.defaults, {}, {}});
    PanelPopup& panel = app.panelWindow();
    app.start();
    test::drainEvents();
    ASSERT_TRUE(panel.isVisible());
    EXPECT_TRUE(panel.isOrdinaryWindow());
    EXPECT_EQ(panel.windowTitle(), QStringLiteral("Vellomar"));
    EXPECT_FALSE(panel.windowFlags().testFlag(Qt::FramelessWindowHint));

    // Sending WindowDeactivate directly imitates another window taking the focus without creating
    // one.
    QEvent deactivate(QEvent::WindowDeactivate);
    QCoreApplication::sendEvent(&panel, &deactivate);
    EXPECT_TRUE(panel.isVisible()) << "a window stays when another one is chosen";
    panel.close();
    EXPECT_FALSE(panel.isVisible());

    // Arming, advancing the clock by 5 and draining events gets to armed; reopen must then show
    // nothing.
    app.menuBarContent().arm();
    rig.clock.advance(5);
    test::drainEvents();
    ASSERT_EQ(rig.machine.state(), ArmingState::armed());
    app.reopen();
    EXPECT_FALSE(panel.isVisible()) << "nothing to open while armed";

    rig.machine.send(ArmingEvent::disarmAuthed());
    test::drainEvents();
    // Once disarmed, reopen shows the panel again, still as an ordinary window.
    app.reopen();
    EXPECT_TRUE(panel.isVisible());
    EXPECT_TRUE(panel.isOrdinaryWindow());
}

// The state heads the panel, so each way of showing it shows it from its top, however far it was
// scrolled when it was last closed.
TEST(VellomarAppTest, thePanelShowsFromItsTopEachTime)
{
    // A screen lower than the panel, so that the panel scrolls.
    ASSERT_TRUE(test::reconfigureOffscreenScreens(R"({"screens": [
        {"name": "low", "x": 0, "y": 0, "width": 1280, "height": 400, "logicalDpi": 96}]})"));
    test::PanelRig rig;
    VellomarApp app(MenuBarView::Models{
        rig.machine, rig.permissions, rig.emergencyCode, rig.armShortcut, rig.defaults, {}, {}});
    PanelPopup& panel = app.panelWindow();
    // The scroll area is looked up among the panel's direct children only, so this finds the
    // panel's own scroller and not one nested in its content.
    QScrollBar* scrollBar =
        panel.findChild<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly)->verticalScrollBar();
    // Each entry is a different way of showing the panel, and each is checked on its own.
    const std::pair<const char*, std::function<void()>> showings[] = {
        {"a click on the tray icon", [&] { emit app.trayIcon().activated(QSystemTrayIcon::Trigger); }},
        {"the window of a desktop without a tray", [&] { app.start(); }},
        {"a second start", [&] { app.reopen(); }},
    };
    for (const auto& [showing, show] : showings) {
        show();
        test::drainEvents();
        ASSERT_TRUE(panel.isVisible()) << showing;
        // Each showing must actually scroll on the 400-px screen; otherwise the reset to 0 below
        // would prove nothing.
        ASSERT_GT(scrollBar->maximum(), 0) << showing;
        // The panel is scrolled to its end and closed, so the next showing must reset the scroll
        // value to 0.
        scrollBar->setValue(scrollBar->maximum());
        panel.close();

        show();
        test::drainEvents();
        ASSERT_TRUE(panel.isVisible()) << showing;
        EXPECT_EQ(scrollBar->value(), 0) << showing;
        panel.close();
    }
}

} // namespace
