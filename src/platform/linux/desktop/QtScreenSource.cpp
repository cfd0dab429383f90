/*
 * Reports Qt's screens in a bottom-left coordinate space anchored at the first screen, and
 * converts such frames back to Qt window geometry. The constructor watches every present screen's
 * geometry and Qt's add, remove and primary-change signals; each notice goes through noteChange,
 * which folds a burst into one queued changed signal. screens and toWindowGeometry each read the
 * current first screen as their reference.
 */
#include "platform/linux/desktop/QtScreenSource.h"

#include "platform/linux/desktop/ConnectionObserver.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

namespace vellomar::platform {

namespace {

// Qt's global coordinates run down from the first screen's top left; ours run up from its
// bottom left.
QRect firstScreenGeometry()
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    // With no screens the reference is an empty QRect, so y is only flipped around zero.
    return screens.isEmpty() ? QRect() : screens.first()->geometry();
}

QRectF toBottomLeft(const QRect& rect, const QRect& reference)
{
    // Example: reference 0,0 1920x1080, available area y 24 height 1056 gives y = 1080 - 24 - 1056
    // = 0, so a top bar shows as the gap above the visible frame.
    return QRectF(rect.x() - reference.x(), reference.y() + reference.height() - rect.y() - rect.height(),
                  rect.width(), rect.height());
}

} // namespace

QtScreenSource::QtScreenSource(QObject* parent) : QObject(parent)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (QScreen* screen : screens)
        watch(screen);
    // The new screen is watched before the change is noted, so its later geometry signals arrive
    // too.
    connect(qGuiApp, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
        watch(screen);
        noteChange();
    });
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, &QtScreenSource::noteChange);
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, &QtScreenSource::noteChange);
}

std::optional<quint32> QtScreenSource::screenNumber(const QString& screenName)
{
    if (screenName.isEmpty())
        return std::nullopt;
    // FNV-1a's 32-bit offset basis and prime over the name's UTF-8 bytes; an empty name gets no
    // number.
    quint32 hash = 2166136261u;
    for (const char byte : screenName.toUtf8()) {
        hash ^= quint8(byte);
        hash *= 16777619u;
    }
    return hash;
}

QList<ScreenDescription> QtScreenSource::screens() const
{
    const QRect reference = firstScreenGeometry();
    QList<ScreenDescription> descriptions;
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (QScreen* screen : screens) {
        ScreenDescription description;
        description.frame = toBottomLeft(screen->geometry(), reference);
        description.visibleFrame = toBottomLeft(screen->availableGeometry(), reference);
        description.screenNumber = screenNumber(screen->name());
        descriptions.append(description);
    }
    return descriptions;
}

QRect QtScreenSource::toWindowGeometry(const QRectF& frame) const
{
    const QRect reference = firstScreenGeometry();
    // Inverse of toBottomLeft; toAlignedRect rounds outwards, so x 10.5 width 100 becomes x 10
    // width 101.
    return QRectF(frame.x() + reference.x(), reference.y() + reference.height() - frame.y() - frame.height(),
                  frame.width(), frame.height())
        .toAlignedRect();
}

std::unique_ptr<NotificationObserver> QtScreenSource::observeChanges(std::function<void()> changed)
{
    return std::make_unique<ConnectionObserver>(
        connect(this, &QtScreenSource::changed, this, std::move(changed)));
}

void QtScreenSource::watch(QScreen* screen)
{
    connect(screen, &QScreen::geometryChanged, this, &QtScreenSource::noteChange);
    connect(screen, &QScreen::availableGeometryChanged, this, &QtScreenSource::noteChange);
}

void QtScreenSource::noteChange()
{
    // A reconfiguration arrives as several signals, some while the screen list is half updated.
    if (m_changePending)
        return;
    m_changePending = true;
    // The flag is cleared before emitting, so a change raised by a listener schedules a fresh
    // notice.
    QTimer::singleShot(0, this, [this] {
        m_changePending = false;
        emit changed();
    });
}

} // namespace vellomar::platform
