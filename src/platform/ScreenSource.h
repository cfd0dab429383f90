#pragma once

#include "platform/WorkspaceNotificationCenter.h"

#include <QList>
#include <QRect>
#include <QRectF>

#include <functional>
#include <memory>
#include <optional>

namespace vellomar::platform {

// One screen as the notch windows measure it. Rectangles are in points with the origin at
// the bottom left of the first screen and y upwards.
struct ScreenDescription {
    QRectF frame;
    // The frame less the desktop's own bars.
    QRectF visibleFrame;
    // Height of a camera housing cut into the top edge; 0 where there is none.
    double safeAreaTopInset = 0;
    // The usable top-bar areas left and right of such a housing.
    std::optional<QRectF> auxiliaryTopLeftArea;
    std::optional<QRectF> auxiliaryTopRightArea;
    // A number that stays the same for the same screen while the process runs; absent when
    // the screen cannot be told apart from others.
    std::optional<quint32> screenNumber;
};

// The screens of the desktop, in the desktop's order. Main thread only.
class ScreenSource {
public:
    virtual ~ScreenSource() = default;

    virtual QList<ScreenDescription> screens() const = 0;
    // Height of the desktop's top bar where it cannot be measured.
    virtual double statusBarThickness() const = 0;
    // A rectangle of `screens()` in the window system's coordinates (top left, y downwards).
    virtual QRect toWindowGeometry(const QRectF& frame) const = 0;

    // Calls `changed` on the main thread after each change of the screen list or of a screen's
    // geometry, for as long as the returned observer lives.
    virtual std::unique_ptr<NotificationObserver> observeChanges(std::function<void()> changed) = 0;
};

} // namespace vellomar::platform
