#pragma once

#include "platform/ScreenSource.h"

#include <QObject>

class QScreen;

namespace vellomar::platform {

// The screens of the Qt application. Screens have no camera housing here, so none reports one;
// the top bar is the gap between a screen's geometry and its available geometry. A screen's
// number is its name hashed to 32 bits (FNV-1a), so it stays put while outputs come and go.
class QtScreenSource final : public QObject, public ScreenSource {
    Q_OBJECT
public:
    // A common height of a desktop's top bar, in points.
    static constexpr double topBarThickness = 24;

    explicit QtScreenSource(QObject* parent = nullptr);

    QList<ScreenDescription> screens() const override;
    double statusBarThickness() const override { return topBarThickness; }
    QRect toWindowGeometry(const QRectF& frame) const override;
    std::unique_ptr<NotificationObserver> observeChanges(std::function<void()> changed) override;

    static std::optional<quint32> screenNumber(const QString& screenName);

signals:
    // Once per burst of screen changes, from the event loop.
    void changed();

private:
    void watch(QScreen* screen);
    void noteChange();

    bool m_changePending = false;
};

} // namespace vellomar::platform
