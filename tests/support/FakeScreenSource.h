#pragma once

#include "platform/ScreenSource.h"
#include "support/ObserverList.h"

#include <QList>

namespace vellomar::test {

// Screens as the test lays them out (bottom-left points); windows are placed by flipping y
// against the first screen's top, as on a real desktop.
class FakeScreenSource final : public platform::ScreenSource {
public:
    QList<platform::ScreenDescription> list;
    double thickness = 24;

    QList<platform::ScreenDescription> screens() const override { return list; }
    double statusBarThickness() const override { return thickness; }
    QRect toWindowGeometry(const QRectF& frame) const override;
    std::unique_ptr<platform::NotificationObserver> observeChanges(std::function<void()> changed) override
    {
        return observers.add(std::move(changed));
    }

    // A screen with no notch whose top bar is `gap` points high.
    static platform::ScreenDescription screen(QRectF frame, double gap,
                                              std::optional<quint32> number = std::nullopt);

    ObserverList observers;
};

} // namespace vellomar::test
