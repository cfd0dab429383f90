#include "support/AppHarness.h"
#include "support/TestXScreen.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QThread>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace vellomar::test;

namespace {

const QRgb watchGold = qRgb(0xE2, 0xB5, 0x40);

QRegularExpression line(const QString& text)
{
    return QRegularExpression(QRegularExpression::escape(text));
}

bool isNear(QRgb pixel, QRgb colour)
{
    return std::abs(qRed(pixel) - qRed(colour)) < 24 && std::abs(qGreen(pixel) - qGreen(colour)) < 24 &&
           std::abs(qBlue(pixel) - qBlue(colour)) < 24;
}

int countNear(const QImage& image, const QRect& area, QRgb colour)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += isNear(image.pixel(x, y), colour) ? 1 : 0;
    return count;
}

// Polls until `found` answers something, or the time is up.
template <typename T> std::optional<T> waitFor(std::function<std::optional<T>()> found, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (auto value = found())
            return value;
        QThread::msleep(100);
    }
    return std::nullopt;
}

void keep(const QImage& image, const QString& name)
{
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/artifacts/e2e");
    QDir().mkpath(folder);
    image.save(folder + QLatin1Char('/') + name);
}

// The app's windows: the tray icon is the small one, the panel the one at least 320 wide.
struct AppWindows {
    TestXScreen& screen;
    std::optional<QRect> icon()
    {
        for (const QRect& window : screen.windowsOf(QStringLiteral("vellomar")))
            if (window.width() <= 64 && window.height() <= 64)
                return window;
        return std::nullopt;
    }
    std::optional<QRect> panel()
    {
        for (const QRect& window : screen.windowsOf(QStringLiteral("vellomar")))
            if (window.width() >= 320)
                return window;
        return std::nullopt;
    }
};

void click(AppHarness& app, const QPoint& point)
{
    ASSERT_EQ(app.runWithDisplay(QStringLiteral("xdotool"),
                                 {QStringLiteral("mousemove"), QString::number(point.x()),
                                  QString::number(point.y()), QStringLiteral("click"), QStringLiteral("1")}),
              0);
}

TEST(TrayPanelTest, armFromThePanelOnTheTrayThenDisarmWithTheEmergencyCode)
{
    AppHarness app;
    app.setEmergencyCode(QStringLiteral("2468"));
    QProcessEnvironment trayEnvironment = QProcessEnvironment::systemEnvironment();
    trayEnvironment.insert(QStringLiteral("DISPLAY"), app.xServer().display());
    const auto tray = startChildProcess(
        QStringLiteral("trayer"),
        {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
         QStringLiteral("--widthtype"), QStringLiteral("request"), QStringLiteral("--height"),
         QStringLiteral("24"), QStringLiteral("--SetDockType"), QStringLiteral("true")},
        trayEnvironment);
    ASSERT_EQ(tray->state(), QProcess::Running) << "trayer is needed (scripts/deps installs it)";
    TestXScreen screen(app.xServer().display());
    ASSERT_TRUE(screen.isConnected());
    AppWindows windows{screen};
    ASSERT_TRUE(app.start());

    const auto icon = waitFor<QRect>([&] { return windows.icon(); }, 15000);
    ASSERT_TRUE(icon) << app.lines().join('\n').toStdString();
    EXPECT_EQ(countNear(screen.grab(), *icon, watchGold), 0) << "asleep";

    click(app, icon->center());
    const auto panel = waitFor<QRect>([&] { return windows.panel(); }, 5000);
    ASSERT_TRUE(panel) << app.lines().join('\n').toStdString();
    EXPECT_GE(panel->top(), icon->bottom()) << "under the icon";
    QThread::msleep(300); // the first paint
    const QImage shown = screen.grab();
    keep(shown.copy(QRect(panel->left() - 40, 0, panel->width() + 80, panel->bottom() + 20)),
         QStringLiteral("panel-on-tray.png"));

    // The Arm button is the one wide stripe of the accent colour; on a short screen the panel
    // scrolls, and the button comes into view with the wheel.
    const auto findArmRow = [&](const QImage& image) -> std::optional<int> {
        for (int y = panel->top(); y <= panel->bottom(); ++y)
            if (countNear(image, QRect(panel->left(), y, panel->width(), 1), watchGold) > panel->width() / 2)
                return y + 8;
        return std::nullopt;
    };
    std::optional<int> armRow = findArmRow(shown);
    for (int scroll = 0; scroll < 10 && !armRow; ++scroll) {
        ASSERT_EQ(app.runWithDisplay(QStringLiteral("xdotool"),
                                     {QStringLiteral("mousemove"), QString::number(panel->center().x()),
                                      QString::number(panel->center().y()), QStringLiteral("click"),
                                      QStringLiteral("5")}),
                  0);
        QThread::msleep(100);
        armRow = findArmRow(screen.grab());
    }
    ASSERT_TRUE(armRow);
    click(app, QPoint(panel->center().x(), *armRow));
    ASSERT_TRUE(app.waitForLine(line(QStringLiteral("disarmed --arm--> arming")), 5000))
        << app.lines().join('\n').toStdString();
    EXPECT_TRUE(waitFor<bool>(
        [&]() -> std::optional<bool> {
            const auto watching = windows.icon();
            if (watching && countNear(screen.grab(), *watching, watchGold) > 0)
                return true;
            return std::nullopt;
        },
        3000))
        << "the watching image while arming";

    ASSERT_TRUE(app.waitForLine(line(QStringLiteral("app: input locked")), 10000))
        << app.lines().join('\n').toStdString();
    EXPECT_TRUE(waitFor<bool>(
        [&]() -> std::optional<bool> {
            if (!windows.icon() && !windows.panel())
                return true;
            return std::nullopt;
        },
        3000))
        << "armed: neither the panel nor the icon";

    ASSERT_TRUE(app.pressKeys({"ctrl+alt+super+d", "2", "4", "6", "8", "Return"}));
    ASSERT_TRUE(app.waitForLine(line(QStringLiteral("--disarmAuthed--> disarmed")), 5000))
        << app.lines().join('\n').toStdString();
    const auto back = waitFor<QRect>([&] { return windows.icon(); }, 5000);
    ASSERT_TRUE(back) << "the icon comes back";
    QThread::msleep(300);
    EXPECT_EQ(countNear(screen.grab(), *back, watchGold), 0) << "asleep again";
    EXPECT_EQ(app.stop(), 0);
}

} // namespace
