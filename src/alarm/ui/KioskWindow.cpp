#include "alarm/ui/KioskWindow.h"

#include "alarm/ui/LockScreenView.h"
#include "platform/Logger.h"
#include "platform/WindowStacking.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <utility>

namespace vellomar {

namespace {
const platform::Logger log(QStringLiteral("kiosk"));
constexpr int raiseIntervalMs = 500;
} // namespace

KioskWindow::KioskWindow(EmergencyCode& emergencyCode, platform::PresentationLock& presentationLock,
                         QObject* parent)
    : QObject(parent), m_emergencyCode(emergencyCode), m_presentationLock(presentationLock)
{
    // Another override-redirect window (a notification, a menu) may be raised over ours.
    m_raiseTimer.setInterval(raiseIntervalMs);
    connect(&m_raiseTimer, &QTimer::timeout, this, &KioskWindow::keepOnTop);
}

KioskWindow::~KioskWindow() = default;

void KioskWindow::show()
{
    if (!m_windows.empty())
        return;
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (QScreen* screen : screens) {
        auto window = std::make_unique<LockScreenView>(m_emergencyCode);
        window->setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                               Qt::X11BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus);
        window->setAttribute(Qt::WA_ShowWithoutActivating);
        window->setAttribute(Qt::WA_OpaquePaintEvent);
        window->setWindowTitle(QStringLiteral("Vellomar"));
        platform::setWindowLevel(*window, platform::WindowLevel::lockScreen);
        window->setScreen(screen);
        window->setGeometry(screen->geometry());
        window->show();
        window->raise();
        m_windows.push_back(std::move(window));
    }
    // What belongs above the lock screen is above it from the start, not from the first pass.
    keepOnTop();
    m_presentationLock.engage();
    m_presentationEngaged = true;
    m_raiseTimer.start();
    log.notice("kiosk shown on %ld display(s)", qint64(m_windows.size()));
}

void KioskWindow::hide()
{
    // Undo the presentation even when show found no screen, so shutdown is never left blocked.
    if (m_presentationEngaged) {
        m_presentationLock.release();
        m_presentationEngaged = false;
    }
    if (m_windows.empty())
        return;
    m_raiseTimer.stop();
    for (const auto& window : m_windows)
        window->hide();
    m_windows.clear();
    log.notice("kiosk hidden");
}

void KioskWindow::keepOnTop()
{
    for (const auto& window : m_windows)
        window->raise();
    // What belongs above the lock screen (the notch eyes, the authentication prompt) goes up
    // again after it, lowest level first.
    std::vector<std::pair<platform::WindowLevel, QWidget*>> above;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        const std::optional<platform::WindowLevel> level = platform::windowLevel(*window);
        if (window->isVisible() && level && *level > platform::WindowLevel::lockScreen)
            above.emplace_back(*level, window);
    }
    std::stable_sort(above.begin(), above.end(),
                     [](const auto& lower, const auto& higher) { return lower.first < higher.first; });
    for (const auto& [level, window] : above)
        window->raise();
}

} // namespace vellomar
