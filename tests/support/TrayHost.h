#pragma once

#include "support/TestXScreen.h"

#include <QDeadlineTimer>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QThread>

#include <functional>
#include <memory>
#include <optional>

namespace vellomar::test {

class AppHarness;

// The tray a desktop gives the app (trayer along the top edge of the harness's X server), and
// where the app's icon and panel show on that screen.
class TrayHost {
public:
    explicit TrayHost(AppHarness& app);
    ~TrayHost();

    // The tray runs and the screen can be read.
    bool isReady() const;
    TestXScreen& screen() { return m_screen; }

    // The icon is the app's small window; the panel is the one at least 320 wide just under the
    // tray (neither the lock screen nor a window of its own further down).
    std::optional<QRect> icon();
    std::optional<QRect> panel();
    // The icon once the tray has docked it: found at the same place twice in a row, so a click
    // at its centre reaches it rather than where it was before the tray moved it.
    std::optional<QRect> dockedIcon(int timeoutMs);

    // The row through the middle of the panel's Arm button, the one wide stripe of the accent
    // colour; a panel that scrolls is turned with the wheel until the button shows.
    std::optional<int> armButtonRow(const QRect& panel);

    // Waits until the icon shows the watching image (the accent colour in it), or with
    // `watching` false the sleeping one; a tray repaints its icons when it gets to it.
    bool waitForIconImage(bool watching, int timeoutMs);

    // A left click with the real pointer.
    bool click(const QPoint& point);
    // Turns the wheel down once over `point`.
    bool scrollDown(const QPoint& point);

    // The accent colour of the Arm button and of the watching icon.
    static constexpr QRgb watchGold = 0xFFE2B540;

private:
    AppHarness& m_app;
    std::unique_ptr<QProcess> m_tray;
    TestXScreen m_screen;
};

bool isNear(QRgb pixel, QRgb colour, int tolerance = 24);
int countNear(const QImage& image, const QRect& area, QRgb colour, int tolerance = 24);
// Keeps a screenshot with the test artifacts (build/tests/artifacts/e2e).
void keepArtifact(const QImage& image, const QString& name);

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

} // namespace vellomar::test
