#pragma once

#include "platform/ScreenSource.h"

#include <QHash>
#include <QList>
#include <QRectF>

#include <optional>

namespace vellomar {

// The geometry of one screen's notch window. Rectangles are in points, origin at the bottom
// left, y upwards. Within the window, left to right: shoulder, left eye area, cutout, right
// eye area, shoulder.
struct NotchLayout {
    // A camera housing cut into the top edge of a screen.
    struct HardwareNotch {
        double x;
        double width;
        double height;
    };

    QRectF windowFrame;
    double cutoutWidth = 0;
    // Width of each flared top corner of the window's shape.
    double shoulder = 0;
    bool isHardwareNotch = false;

    // Top-bar heights outside this range are not trusted as measured.
    static constexpr double minimumMenuBarHeight = 20;
    static constexpr double maximumMenuBarHeight = 44;

    // One layout per screen, in the source's order. Main thread only.
    static QList<NotchLayout> forAllScreens(const platform::ScreenSource& screens);
    // The layout of one screen; while its top bar is hidden, the one measured while it showed.
    static NotchLayout forScreen(const platform::ScreenDescription& screen, double statusBarThickness);
    static NotchLayout measure(const platform::ScreenDescription& screen, double statusBarThickness);
    static NotchLayout make(std::optional<HardwareNotch> notch, const QRectF& screenFrame,
                            double menuBarHeight);

    // Layouts measured while the top bar showed, by screen number; never pruned. Main thread only.
    static QHash<quint32, NotchLayout>& cache();

    bool operator==(const NotchLayout&) const = default;
};

} // namespace vellomar
