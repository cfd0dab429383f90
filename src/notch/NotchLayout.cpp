/*
 * Computes where a screen's notch window goes: around the hardware notch when the screen reports
 * one, else around a centred cutout sized from the top-bar height. forScreen caches, by screen
 * number, layouts measured while the top bar showed and returns them while it is hidden, as long
 * as the cached window still sits at the screen's top edge within its width. forAllScreens maps
 * this over every screen in order.
 */
#include "notch/NotchLayout.h"

#include <QCoreApplication>
#include <QThread>

#include <cmath>

namespace vellomar {

namespace {

// Halves away from zero: 646.5 becomes 647.
double rounded(double value)
{
    return std::round(value);
}

// Rectangles in bottom-left coordinates: the top edge is the larger y.
double top(const QRectF& rect)
{
    return rect.y() + rect.height();
}

void assertMainThread()
{
    // Without an application object the check is skipped.
    Q_ASSERT(!QCoreApplication::instance() ||
             QThread::currentThread() == QCoreApplication::instance()->thread());
}

} // namespace

QHash<quint32, NotchLayout>& NotchLayout::cache()
{
    static QHash<quint32, NotchLayout> layouts;
    return layouts;
}

QList<NotchLayout> NotchLayout::forAllScreens(const platform::ScreenSource& screens)
{
    assertMainThread();
    QList<NotchLayout> layouts;
    for (const platform::ScreenDescription& screen : screens.screens())
        layouts.append(forScreen(screen, screens.statusBarThickness()));
    return layouts;
}

NotchLayout NotchLayout::forScreen(const platform::ScreenDescription& screen, double statusBarThickness)
{
    const double gap = top(screen.frame) - top(screen.visibleFrame);
    // A gap below the minimum is taken as the top bar not showing.
    const bool menuBarShows = gap >= minimumMenuBarHeight;
    if (screen.screenNumber && !menuBarShows) {
        const auto cached = cache().constFind(*screen.screenNumber);
        if (cached != cache().constEnd()) {
            const QRectF& window = cached->windowFrame;
            // The cached layout is reused only if it still fits: same top edge and horizontally
            // within the screen; otherwise the screen is measured afresh.
            if (top(window) == top(screen.frame) && screen.frame.x() <= window.x() &&
                window.x() + window.width() <= screen.frame.x() + screen.frame.width())
                return *cached;
        }
    }
    const NotchLayout layout = measure(screen, statusBarThickness);
    // Only measurements taken with the bar showing are cached.
    if (screen.screenNumber && menuBarShows)
        cache().insert(*screen.screenNumber, layout);
    return layout;
}

NotchLayout NotchLayout::measure(const platform::ScreenDescription& screen, double statusBarThickness)
{
    std::optional<HardwareNotch> notch;
    // The notch lies between the two auxiliary areas: it starts after the left one and is as wide
    // as what the two leave.
    if (screen.safeAreaTopInset > 0 && screen.auxiliaryTopLeftArea && screen.auxiliaryTopRightArea) {
        const double left = screen.auxiliaryTopLeftArea->width();
        const double right = screen.auxiliaryTopRightArea->width();
        notch = HardwareNotch{screen.frame.x() + left, screen.frame.width() - left - right,
                              screen.safeAreaTopInset};
    }
    double menuBarHeight = top(screen.frame) - top(screen.visibleFrame);
    // A gap outside the trusted range falls back to the platform's status bar thickness.
    if (menuBarHeight < minimumMenuBarHeight || menuBarHeight > maximumMenuBarHeight)
        menuBarHeight = statusBarThickness;
    return make(notch, screen.frame, menuBarHeight);
}

NotchLayout NotchLayout::make(std::optional<HardwareNotch> notch, const QRectF& screenFrame,
                              double menuBarHeight)
{
    NotchLayout layout;
    if (notch && notch->width > 0) {
        // E.g. notch height 32: side = round(36.8) = 37, shoulder = round(7.04) = 7; a 200-wide
        // notch gives a window 200 + 74 + 14 = 288 wide, starting 44 left of it.
        const double side = rounded(1.15 * notch->height);
        const double shoulder = rounded(0.22 * notch->height);
        layout.windowFrame = QRectF(notch->x - side - shoulder, top(screenFrame) - notch->height,
                                    notch->width + 2 * side + 2 * shoulder, notch->height);
        layout.cutoutWidth = notch->width;
        layout.shoulder = shoulder;
        layout.isHardwareNotch = true;
        return layout;
    }
    // E.g. top bar 24: cutout round(76.8) = 77, shoulder round(5.28) = 5, side 30, inner 137,
    // window 147 wide; its left edge is rounded to whole points.
    const double cutout = rounded(3.2 * menuBarHeight);
    const double shoulder = rounded(0.22 * menuBarHeight);
    const double side = rounded(1.25 * menuBarHeight);
    const double inner = cutout + 2 * side;
    const double midX = screenFrame.x() + screenFrame.width() / 2;
    layout.windowFrame = QRectF(rounded(midX - inner / 2 - shoulder), top(screenFrame) - menuBarHeight,
                                inner + 2 * shoulder, menuBarHeight);
    layout.cutoutWidth = cutout;
    layout.shoulder = shoulder;
    layout.isHardwareNotch = false;
    return layout;
}

} // namespace vellomar
