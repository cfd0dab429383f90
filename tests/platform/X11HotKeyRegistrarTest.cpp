#include "platform/linux/x11/X11HotKeyRegistrar.h"
#include "alarm/ArmShortcut.h"
#include "support/LogCapture.h"
#include "support/TestServers.h"
#include "support/TestXClient.h"

#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace vellomar;
using platform::X11HotKeyRegistrar;

namespace {

// Control, Mod1 (Alt) and Mod4 (Super) in the server's default modifier mapping.
constexpr unsigned controlAltSuper = (1u << 2) | (1u << 3) | (1u << 6);

class X11HotKeyRegistrarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.isRunning() && other.isConnected());
        other.showFocusedWindow();
    }

    int xdotool(const QStringList& arguments)
    {
        return test::runOnDisplay(server.display(), "xdotool", arguments);
    }

    test::LogCapture logs;
    test::TestXServer server;
    test::TestXClient other{server.display()};
    QTemporaryDir dir;
    platform::UserDefaults defaults{dir.filePath("defaults.json")};
    X11HotKeyRegistrar registrar{server.display().toLocal8Bit()};
    ArmShortcut shortcut{defaults, registrar};
    int presses = 0;
};

TEST_F(X11HotKeyRegistrarTest, controlAltSuperAFiresAlsoWithTheLocksOnButNotWithoutSuper)
{
    shortcut.install([this] { ++presses; });
    ASSERT_FALSE(shortcut.isUnavailable());

    ASSERT_EQ(xdotool({"key", "ctrl+alt+a", "ctrl+alt+super+a"}), 0);
    ASSERT_TRUE(QTest::qWaitFor([this] { return presses >= 1; }));
    EXPECT_EQ(presses, 1);
    EXPECT_GE(other.receivedInputEvents(), 2); // Control+Alt+A went to the focused window

    ASSERT_EQ(xdotool({"key", "Num_Lock", "ctrl+alt+super+a", "Caps_Lock", "ctrl+alt+super+a"}), 0);
    ASSERT_TRUE(QTest::qWaitFor([this] { return presses >= 3; }));
    EXPECT_EQ(presses, 3);
}

// Another program may close the registrar's connection (xkill does): the shortcut comes back.
TEST_F(X11HotKeyRegistrarTest, theShortcutOutlivesAKilledConnection)
{
    const std::vector<unsigned long> before = other.connectedClients();
    shortcut.install([this] { ++presses; });
    ASSERT_EQ(other.killClientsBut(before), 1);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !logs.messages("app").isEmpty(); }));
    EXPECT_EQ(logs.messages("app"),
              QStringList{"arm shortcut: its X connection was closed by another program; connected again"});
    EXPECT_FALSE(other.grabKey("a", controlAltSuper));
    ASSERT_EQ(xdotool({"key", "ctrl+alt+super+a"}), 0);
    ASSERT_TRUE(QTest::qWaitFor([this] { return presses == 1; }));
}

TEST_F(X11HotKeyRegistrarTest, aCombinationHeldByAnotherClientIsUnavailable)
{
    ASSERT_TRUE(other.grabKey("a", controlAltSuper));
    shortcut.install([this] { ++presses; });
    EXPECT_TRUE(shortcut.isUnavailable());
    EXPECT_EQ(logs.messages("shortcut"), QStringList{"⌃⌥⌘A not registered: 10"});

    // Once the other client lets go, switching off and on takes it.
    other.ungrabKey("a", controlAltSuper);
    shortcut.setEnabled(false);
    shortcut.setEnabled(true);
    EXPECT_FALSE(shortcut.isUnavailable());
}

TEST_F(X11HotKeyRegistrarTest, switchingOffReleasesTheCombinationAndSwitchingOnTakesItAgain)
{
    shortcut.install([this] { ++presses; });
    EXPECT_FALSE(other.grabKey("a", controlAltSuper));

    shortcut.setEnabled(false);
    ASSERT_TRUE(other.grabKey("a", controlAltSuper));
    other.ungrabKey("a", controlAltSuper);

    shortcut.setEnabled(true);
    EXPECT_FALSE(other.grabKey("a", controlAltSuper));
    ASSERT_EQ(xdotool({"key", "ctrl+alt+super+a"}), 0);
    EXPECT_TRUE(QTest::qWaitFor([this] { return presses == 1; }));
}

// Without a Super modifier the combination cannot be had; Control+Alt+A alone stays with others.
TEST_F(X11HotKeyRegistrarTest, aKeyboardWithoutSuperRefusesTheCombination)
{
    ASSERT_EQ(test::runOnDisplay(server.display(), "xmodmap", {"-e", "clear mod4"}), 0);
    shortcut.install([this] { ++presses; });
    EXPECT_TRUE(shortcut.isUnavailable());
    EXPECT_EQ(logs.messages("shortcut"), QStringList{"⌃⌥⌘A not registered: 2"});
    EXPECT_TRUE(other.grabKey("a", controlAltSuper & ~(1u << 6)));
}

TEST_F(X11HotKeyRegistrarTest, withoutADisplayTheHandlerIsNotInstalled)
{
    X11HotKeyRegistrar noDisplay(test::absentXDisplay);
    ArmShortcut shortcut(defaults, noDisplay);
    shortcut.install([] {});
    EXPECT_FALSE(shortcut.isUnavailable());
    EXPECT_EQ(logs.messages("shortcut"), QStringList{"hot key handler not installed: -1"});
}

} // namespace
