#pragma once

#include <QPointer>
#include <QSvgRenderer>
#include <QVariantAnimation>
#include <QWidget>

namespace vellomar {

class EmergencyCode;

// The content of each lock window: the alert mark, what happened, the emergency-code dots
// while the owner types (never the digits), the camera banner and the logo. Always dark.
class LockScreenView : public QWidget {
    Q_OBJECT
public:
    explicit LockScreenView(EmergencyCode& emergencyCode, QWidget* parent = nullptr);

    // Number of dots in the row: four until a fifth digit is typed, then one per digit.
    static int dotCount(int enteredCount) { return std::max(4, enteredCount); }

    // Where the last paint put the dots (empty while the entry is hidden).
    const QList<QRectF>& dotRects() const { return m_dotRects; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void entryChanged();

    // The images, read once rather than at every paint.
    QSvgRenderer m_mark;
    QSvgRenderer m_logo;
    QPointer<EmergencyCode> m_emergencyCode;
    bool m_isEntering = false;
    int m_enteredCount = 0;
    double m_entryOpacity = 0;
    QVariantAnimation m_entryFade;
    QList<QRectF> m_dotRects;
};

} // namespace vellomar
