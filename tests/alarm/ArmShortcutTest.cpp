/*
 * Checks the arm shortcut setting and its hot key registration against a fake registrar. The
 * setting is read from a JSON-backed defaults file, and only a stored bool can switch it off.
 * install sets the press callback and, when enabled, installs the handler and registers the hot
 * key. setEnabled stores the choice, registers or unregisters, and clears the unavailable flag
 * left by a refused registration. A failed handler install is logged and retried on the next
 * registerHotKey.
 */
#include "alarm/ArmShortcut.h"
#include "support/FakeHotKeyRegistrar.h"
#include "support/LogCapture.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vellomar;

namespace {

class ArmShortcutTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Defaults live in a file inside the fixture's temporary directory, so each test starts with
    // nothing stored.
    platform::UserDefaults defaults{dir.filePath("defaults.json")};
    test::FakeHotKeyRegistrar registrar;
    test::LogCapture logs;
};

TEST_F(ArmShortcutTest, withoutABoolSettingItIsEnabledAndRegistersControlOptionCommandAAtInstall)
{
    // Both passes share the fixture's defaults. The second pass stores a string under the key,
    // which still reads as enabled because it is not a bool.
    for (const bool storeAText : {false, true}) {
        SCOPED_TRACE(storeAText ? "text stored" : "nothing stored");
        if (storeAText)
            defaults.setString(ArmShortcut::enabledKey, "no");
        // A local registrar shadows the fixture's, so each pass counts only its own registrations.
        test::FakeHotKeyRegistrar registrar;
        ArmShortcut shortcut(defaults, registrar);
        EXPECT_TRUE(shortcut.isEnabled());
        EXPECT_TRUE(registrar.registrations.empty()); // nothing before install

        shortcut.install([] {});
        ASSERT_EQ(registrar.registrations.size(), 1u);
        EXPECT_EQ(registrar.registrations[0].keyCode, 0);
        EXPECT_EQ(registrar.registrations[0].modifiers, 0x1900u);
        EXPECT_EQ(registrar.registrations[0].id, (platform::HotKeyId{0x566C6D72, 1})); // "Vlmr"
    }
}

TEST_F(ArmShortcutTest, storedOffRegistersNothing)
{
    defaults.setBool(ArmShortcut::enabledKey, false);
    ArmShortcut shortcut(defaults, registrar);
    shortcut.install([] {});
    EXPECT_FALSE(shortcut.isEnabled());
    EXPECT_TRUE(registrar.registrations.empty());
}

TEST_F(ArmShortcutTest, theSwitchStoresTheChoiceAndRegistersOrUnregisters)
{
    ArmShortcut shortcut(defaults, registrar);
    shortcut.install([] {});
    QSignalSpy enabledChanged(&shortcut, &ArmShortcut::isEnabledChanged);
    // Reference of the first registration, compared below with what setEnabled(false) unregisters.
    const auto first = registrar.registered;

    shortcut.setEnabled(false);
    EXPECT_EQ(registrar.unregistered, std::vector<platform::HotKeyRegistrar::Reference>{*first});
    EXPECT_EQ(defaults.boolValue(ArmShortcut::enabledKey), false);
    // Setting the same value again unregisters nothing more and emits no change, as the signal
    // count of 2 below confirms.
    shortcut.setEnabled(false); // stored again, nothing else
    EXPECT_EQ(registrar.unregistered.size(), 1u);

    shortcut.setEnabled(true);
    EXPECT_EQ(defaults.boolValue(ArmShortcut::enabledKey), true);
    EXPECT_EQ(registrar.registrations.size(), 2u);
    EXPECT_TRUE(registrar.registered);
    EXPECT_EQ(enabledChanged.count(), 2);
    // Switching back on only registers again; the handler installed by install stays in place.
    EXPECT_EQ(registrar.installCalls, 1); // the handler stays installed

    // Registering while registered does nothing.
    shortcut.registerHotKey();
    EXPECT_EQ(registrar.registrations.size(), 2u);
}

TEST_F(ArmShortcutTest, aRefusedRegistrationIsUnavailableUntilSwitchedOff)
{
    // Status 10 makes the fake refuse the registration and appears unchanged in the error log.
    registrar.registerStatus = 10;
    ArmShortcut shortcut(defaults, registrar);
    QSignalSpy unavailableChanged(&shortcut, &ArmShortcut::isUnavailableChanged);
    shortcut.install([] {});
    EXPECT_TRUE(shortcut.isUnavailable());
    EXPECT_EQ(logs.messages("shortcut", platform::LogLevel::error), QStringList{"⌃⌥⌘A not registered: 10"});

    // Switching off clears the unavailable flag without unregistering, because no registration
    // exists.
    shortcut.setEnabled(false);
    EXPECT_FALSE(shortcut.isUnavailable());
    EXPECT_TRUE(registrar.unregistered.empty()); // nothing was registered

    registrar.registerStatus = 0;
    shortcut.setEnabled(true); // retries
    EXPECT_FALSE(shortcut.isUnavailable());
    EXPECT_TRUE(registrar.registered);
    // Two changes: unavailable at install, available again at setEnabled(false). The successful
    // retry emits nothing, since the flag is already clear.
    EXPECT_EQ(unavailableChanged.count(), 2);
}

TEST_F(ArmShortcutTest, aHandlerThatCannotBeInstalledLeavesAvailabilityAloneAndIsTriedAgain)
{
    // The handler install fails, so no registration is attempted and the shortcut is not marked
    // unavailable.
    registrar.installStatus = -1;
    ArmShortcut shortcut(defaults, registrar);
    shortcut.install([] {});
    EXPECT_FALSE(shortcut.isUnavailable());
    EXPECT_TRUE(registrar.registrations.empty());
    EXPECT_EQ(logs.messages("shortcut", platform::LogLevel::error),
              QStringList{"hot key handler not installed: -1"});

    registrar.installStatus = 0;
    // registerHotKey retries the handler install before registering, which makes two install
    // calls.
    shortcut.registerHotKey();
    EXPECT_EQ(registrar.installCalls, 2);
    EXPECT_TRUE(registrar.registered);
}

TEST_F(ArmShortcutTest, aPressRunsTheLatestCallbackAndIsHandledEvenWithoutOne)
{
    ArmShortcut shortcut(defaults, registrar);
    int presses = 0;
    shortcut.install([&presses] { presses += 1; });
    // A second install swaps the callback without registering again, so a press runs only the
    // newer one and adds 10.
    shortcut.install([&presses] { presses += 10; });
    EXPECT_EQ(registrar.registrations.size(), 1u);
    EXPECT_EQ(registrar.press(), ArmShortcut::noErr);
    EXPECT_EQ(presses, 10);

    // With a null callback a press still reports noErr. Only a direct call to the static handler
    // with nullptr reports eventNotHandledErr.
    shortcut.install(nullptr);
    EXPECT_EQ(registrar.press(), ArmShortcut::noErr);
    EXPECT_EQ(ArmShortcut::hotKeyEventHandler(nullptr), ArmShortcut::eventNotHandledErr);
}

} // namespace
