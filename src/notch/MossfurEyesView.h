#pragma once

#include "alarm/ArmingState.h"
#include "notch/EyeMood.h"
#include "notch/EyeStyle.h"
#include "notch/GazeDirector.h"
#include "notch/LidTransition.h"
#include "notch/NotchLayout.h"
#include "notch/SleepyPeek.h"
#include "platform/Clock.h"
#include "platform/TaskHandle.h"

#include <QList>
#include <QPainterPath>
#include <QPointF>
#include <QPointer>
#include <QRegion>
#include <QWidget>

#include <optional>

namespace vellomar {

// The animated pair of eyes in a notch window: closed while disarmed (peeking now and then),
// opening while arming, blinking and glancing while armed, alarmed and following the faces
// during an incident, half closed while the disarm prompt is up. Frames are drawn at most 30
// times a second, and none while the picture is still. Main thread only.
class MossfurEyesView : public QWidget {
    Q_OBJECT
public:
    static constexpr double frameInterval = 1.0 / 30;

    // The view's own state starts from `state`: the lids rest at its openness.
    MossfurEyesView(platform::Clock& clock, const ArmingState& state, const NotchLayout& layout,
                    EyeStyle style, bool reduceMotion, QWidget* parent = nullptr);
    ~MossfurEyesView() override;

    // What the creator gives; each can change while the view keeps its own state.
    void setState(const ArmingState& state);
    void setFaces(const QList<QPointF>& faces);
    void setNotchLayout(const NotchLayout& layout);
    void setStyle(EyeStyle style);
    void setReduceMotion(bool reduceMotion);

    const ArmingState& state() const { return m_state; }
    const NotchLayout& notchLayout() const { return m_layout; }
    EyeStyle style() const { return m_style; }
    bool reduceMotion() const { return m_reduceMotion; }
    const LidTransition& lid() const { return m_lid; }
    bool isAnimating() const { return m_isAnimating; }
    const std::optional<SleepyPeek>& peek() const { return m_peek; }
    const GazeDirector& gazeDirector() const { return m_gazeDirector; }
    // Frames drawn so far.
    quint64 framesDrawn() const { return m_framesDrawn; }

    // One frame at `date` (seconds since the reference date) on a canvas of `size`.
    void draw(QPainter& painter, QSizeF size, double date, const EyeMood& mood, const QList<QPointF>& faces);
    // The current frame, as the window shows it.
    void drawFrame(QPainter& painter, QSizeF size);

    struct EyeCenters {
        QPointF left;
        QPointF right;
        double size;
    };
    EyeCenters eyeCenters(QSizeF size) const;
    // The black shape that hangs from the top edge, flared into the top bar at both corners.
    static QPainterPath notchBackdropPath(QRectF rect, double shoulder);
    // The same shape in whole pixels (those whose centre it covers), as a window's outline.
    static QRegion notchBackdropRegion(QSize size, double shoulder);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void startLidTransition(const ArmingState& newState);
    void startAnimationTask();
    void setAnimating(bool animating);
    void setPeek(std::optional<SleepyPeek> peek);
    void frameDue();
    double now() const;

    static QCoro::Task<> runAnimationTask(QPointer<MossfurEyesView> view, ArmingState state,
                                          platform::Clock* clock, platform::TaskHandle task);

    platform::Clock& m_clock;
    ArmingState m_state;
    QList<QPointF> m_faces;
    NotchLayout m_layout;
    EyeStyle m_style;
    bool m_reduceMotion;
    LidTransition m_lid;
    bool m_isAnimating = true;
    GazeDirector m_gazeDirector;
    std::optional<SleepyPeek> m_peek;

    std::optional<platform::TaskHandle> m_animationTask;
    std::optional<quint64> m_frameTimer;
    quint64 m_framesDrawn = 0;
};

} // namespace vellomar
