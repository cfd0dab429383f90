#include "support/FakeScreenSource.h"

namespace vellomar::test {

struct FakeScreenSource::Observer final : platform::NotificationObserver {
    Observer(FakeScreenSource& source, std::function<void()> changed)
        : source(source), changed(std::move(changed))
    {
        source.m_observers.append(this);
    }
    ~Observer() override { source.m_observers.removeOne(this); }

    FakeScreenSource& source;
    std::function<void()> changed;
};

QRect FakeScreenSource::toWindowGeometry(const QRectF& frame) const
{
    const double top = list.isEmpty() ? 0 : list.first().frame.bottom();
    return QRectF(frame.x(), top - frame.y() - frame.height(), frame.width(), frame.height()).toAlignedRect();
}

std::unique_ptr<platform::NotificationObserver>
FakeScreenSource::observeChanges(std::function<void()> changed)
{
    return std::make_unique<Observer>(*this, std::move(changed));
}

void FakeScreenSource::postChange()
{
    const QList<Observer*> observers = m_observers;
    for (Observer* observer : observers)
        observer->changed();
}

int FakeScreenSource::observerCount() const
{
    return int(m_observers.size());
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
