#include "support/AppHarness.h"
#include "support/TrayHost.h"

#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

using namespace vellomar::test;

namespace {

QString joined(const QStringList& lines)
{
    return lines.join('\n');
}

// Vellomar opened again from the application menu (or a login item) while it runs: the second
// process asks the first for its panel and ends at once, building no alarm of its own.
TEST(SecondStartTest, aSecondStartOpensTheFirstOnesPanelAndEnds)
{
    AppHarness app;
    TrayHost tray(app);
    ASSERT_TRUE(tray.isReady()) << "trayer is needed (scripts/deps test installs it)";
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(tray.dockedIcon(15000)) << app.lines().join('\n').toStdString();
    ASSERT_FALSE(tray.panel());

    const AppHarness::OtherStart again = app.startAgain(10000);
    EXPECT_EQ(again.exitCode, 0) << joined(again.lines).toStdString();
    EXPECT_EQ(again.lines
                  .filter(logText(QStringLiteral("] app: already running in this session: asked it to "
                                                 "open its panel")))
                  .size(),
              1)
        << joined(again.lines).toStdString();
    EXPECT_TRUE(again.lines.filter(logText(QStringLiteral("shortcut:"))).isEmpty())
        << "no second alarm was built:\n"
        << joined(again.lines).toStdString();
    const auto panel = waitFor<QRect>([&] { return tray.panel(); }, 10000);
    ASSERT_TRUE(panel) << app.lines().join('\n').toStdString();
    EXPECT_GE(panel->top(), 24) << "under the icon";

    // Armed, the app shows nothing of itself, and another start changes that not.
    ASSERT_TRUE(app.armWithShortcut()) << app.lines().join('\n').toStdString();
    ASSERT_TRUE(waitFor<bool>(
        [&]() -> std::optional<bool> { return tray.panel() ? std::nullopt : std::optional<bool>(true); },
        5000));
    const AppHarness::OtherStart whileArmed = app.startAgain(10000);
    EXPECT_EQ(whileArmed.exitCode, 0) << joined(whileArmed.lines).toStdString();
    ASSERT_TRUE(
        app.waitForLine(logText(QStringLiteral("] app: started again: the panel is asked for")), 5000));
    QThread::msleep(500);
    EXPECT_FALSE(tray.panel()) << "no panel while armed";
    EXPECT_TRUE(app.isRunning());
}

// Without a session bus the first start's lock in the runtime folder keeps it to one.
TEST(SecondStartTest, withoutASessionBusTheLockKeepsItToOne)
{
    AppHarness app;
    // An address where no bus listens, so that nothing starts one on demand either.
    app.environment().insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                             QStringLiteral("unix:path=") + app.configHome() + QStringLiteral("/no-bus"));
    ASSERT_TRUE(app.start());
    // Made and locked in one step, before the alarm is built.
    const QString locked = app.environment().value(QStringLiteral("XDG_RUNTIME_DIR")) +
                           QStringLiteral("/org.vellomar.Vellomar.lock");
    ASSERT_TRUE(waitFor<bool>(
        [&]() -> std::optional<bool> {
            return QFile::exists(locked) ? std::optional<bool>(true) : std::nullopt;
        },
        15000));

    const AppHarness::OtherStart again = app.startAgain(10000);
    EXPECT_EQ(again.exitCode, 0) << joined(again.lines).toStdString();
    EXPECT_EQ(again.lines.filter(logText(QStringLiteral("] app: already running for this user"))).size(), 1)
        << joined(again.lines).toStdString();
    EXPECT_TRUE(app.isRunning());
    EXPECT_EQ(app.stop(), 0);
}

} // namespace
