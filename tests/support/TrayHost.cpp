/*
 * Runs trayer as a child process on the harness's X server and finds the app's icon and panel on
 * that screen. Windows of the "vellomar" instance are picked out by size and position, and button
 * rows and icon images are found by counting accent-coloured pixels in screen grabs. Each waiting
 * check goes through waitFor, which polls every 100 ms until the check answers or the deadline
 * passes. Clicks and wheel turns run xdotool through the harness.
 */
#include "support/TrayHost.h"

#include "support/AppHarness.h"

#include <QCoreApplication>
#include <QDir>

namespace vellomar::test {

namespace {

// Copies this process's environment and replaces DISPLAY, so that trayer appears on the test
// server.
QProcessEnvironment trayEnvironment(const AppHarness& app)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), app.xServer().display());
    return environment;
}

} // namespace

TrayHost::TrayHost(AppHarness& app)
    : m_app(app),
      m_tray(startChildProcess(QStringLiteral("trayer"),
                               {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                                QStringLiteral("right"), QStringLiteral("--widthtype"),
                                QStringLiteral("request"), QStringLiteral("--height"), QStringLiteral("24"),
                                QStringLiteral("--SetDockType"), QStringLiteral("true")},
                               trayEnvironment(app))),
      m_screen(app.xServer().display())
{
}

TrayHost::~TrayHost()
{
    // Stops trayer first; m_screen closes its own connection afterwards, when the members are
    // destroyed.
    stopChildProcess(m_tray.get());
}

bool TrayHost::isReady() const
{
    return m_tray->state() == QProcess::Running && m_screen.isConnected();
}

bool TrayHost::waitForIconImage(bool watching, int timeoutMs)
{
    const auto shown = waitFor<bool>(
        [&]() -> std::optional<bool> {
            const auto where = icon();
            // With `watching` true, the icon needs at least one accent pixel; with false, it needs
            // none. A missing icon never counts as done.
            if (where && (countNear(m_screen.grab(), *where, watchGold) > 0) == watching)
                return true;
            return std::nullopt;
        },
        timeoutMs);
    return shown.has_value();
}

std::optional<QRect> TrayHost::icon()
{
    // Takes the first window, in xdotool's order, that is at most 64 pixels in both width and
    // height.
    for (const QRect& window : m_screen.windowsOf(QStringLiteral("vellomar")))
        if (window.width() <= 64 && window.height() <= 64)
            return window;
    return std::nullopt;
}

std::optional<QRect> TrayHost::dockedIcon(int timeoutMs)
{
    std::optional<QRect> last;
    return waitFor<QRect>(
        [&]() -> std::optional<QRect> {
            const auto now = icon();
            // The first poll can never settle because `last` is still empty. A move from
            // (0,0,24,24) to (700,0,24,24) starts the wait again; the same rectangle on two polls
            // about 100 ms apart is answered.
            const bool settled = now && now == last;
            last = now;
            return settled ? now : std::nullopt;
        },
        timeoutMs);
}

std::optional<QRect> TrayHost::panel()
{
    // The width must lie in [320, 640) and the top edge must be above y = 64.
    for (const QRect& window : m_screen.windowsOf(QStringLiteral("vellomar")))
        if (window.width() >= 320 && window.width() < 640 && window.top() < 64)
            return window;
    return std::nullopt;
}

std::optional<int> TrayHost::armButtonRow(const QRect& panel)
{
    const auto findRow = [&](const QImage& image) -> std::optional<int> {
        // A row counts when more than half of its pixels match; for a width of 400 that means 201
        // pixels. The answer is 8 rows below the first such row.
        for (int y = panel.top(); y <= panel.bottom(); ++y)
            if (countNear(image, QRect(panel.left(), y, panel.width(), 1), watchGold) > panel.width() / 2)
                return y + 8;
        return std::nullopt;
    };
    std::optional<int> row = findRow(m_screen.grab());
    // Scrolls at most 10 times, waiting 100 ms for a repaint after each one, and gives up as soon
    // as xdotool fails.
    for (int scroll = 0; scroll < 10 && !row; ++scroll) {
        if (!scrollDown(panel.center()))
            return std::nullopt;
        QThread::msleep(100);
        row = findRow(m_screen.grab());
    }
    return row;
}

bool TrayHost::click(const QPoint& point)
{
    // Success means that xdotool exited with code 0.
    return m_app.runWithDisplay(QStringLiteral("xdotool"),
                                {QStringLiteral("mousemove"), QString::number(point.x()),
                                 QString::number(point.y()), QStringLiteral("click"), QStringLiteral("1")}) ==
           0;
}

bool TrayHost::scrollDown(const QPoint& point)
{
    return m_app.runWithDisplay(QStringLiteral("xdotool"),
                                {QStringLiteral("mousemove"), QString::number(point.x()),
                                 QString::number(point.y()), QStringLiteral("click"), QStringLiteral("5")}) ==
           0;
}

bool isNear(QRgb pixel, QRgb colour, int tolerance)
{
    // The comparison is strictly less than for each channel, and alpha is ignored: at tolerance 24
    // a difference of 23 passes and 24 fails.
    return std::abs(qRed(pixel) - qRed(colour)) < tolerance &&
           std::abs(qGreen(pixel) - qGreen(colour)) < tolerance &&
           std::abs(qBlue(pixel) - qBlue(colour)) < tolerance;
}

int countNear(const QImage& image, const QRect& area, QRgb colour, int tolerance)
{
    // Clipping to the image keeps pixel() within its bounds; an area outside the image, or a null
    // image, counts 0.
    const QRect inside = area & image.rect();
    int count = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            count += isNear(image.pixel(x, y), colour, tolerance) ? 1 : 0;
    return count;
}

void keepArtifact(const QImage& image, const QString& name)
{
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/artifacts/e2e");
    // mkpath creates any missing parent folders. The file format follows the extension of `name`,
    // and a failed save is not reported.
    QDir().mkpath(folder);
    image.save(folder + QLatin1Char('/') + name);
}

} // namespace vellomar::test
