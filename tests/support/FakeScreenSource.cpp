/*
 * Places windows by flipping y, and builds plain screen descriptions.
 */
#include "support/FakeScreenSource.h"

namespace vellomar::test {

QRect FakeScreenSource::toWindowGeometry(const QRectF& frame) const
{
    // Flips y against the first screen's top edge. For example, with a first screen at
    // 0,0,1440,900, a frame at y 800 with height 100 maps to window y 0; with no screens the top
    // is 0.
    const double top = list.isEmpty() ? 0 : list.first().frame.bottom();
    return QRectF(frame.x(), top - frame.y() - frame.height(), frame.width(), frame.height()).toAlignedRect();
}

platform::ScreenDescription FakeScreenSource::screen(QRectF frame, double gap, std::optional<quint32> number)
{
    platform::ScreenDescription screen;
    screen.frame = frame;
    screen.visibleFrame = QRectF(frame.x(), frame.y(), frame.width(), frame.height() - gap);
    screen.screenNumber = number;
    return screen;
}

} // namespace vellomar::test
