/*
 * Draws the eyes over a black notch backdrop and decides when frames are drawn. setState starts a
 * lid transition and, once the view has been shown, restarts the animation coroutine, which
 * switches the frame timer on and off through setAnimating. Blinking or darting moods keep the
 * timer on; other moods keep it on only through the transition and a settle margin, and, while
 * disarmed without reduced motion, through occasional random peeks. Each paint reads the clock
 * once and combines lid openness, blink, peek and the gaze director's point. The backdrop path and
 * region are static, so windows can be masked with the same shape.
 */
#include "notch/MossfurEyesView.h"

#include "notch/EyeMotion.h"
#include "notch/EyeRenderer.h"
#include "notch/HiddenFromAccessibility.h"

#include <QBitmap>
#include <QPainter>
#include <QRandomGenerator>

#include <algorithm>

namespace vellomar {

namespace {

constexpr double settleMargin = 0.1;     // seconds the timeline runs on after the lids arrive
constexpr double shortestPeekWait = 25;  // seconds
constexpr double longestPeekWait = 70;   // seconds
constexpr double eyeSizeFraction = 0.48; // of the smaller of the height and an eye area's width

// Left alone, right alone (each 2 in 5), or both (1 in 5).
QSet<int> randomPeekEyes()
{
    // bounded(5) picks an index from 0 to 4 uniformly; the weights come from the repeated entries.
    static const QSet<int> choices[] = {{0}, {0}, {1}, {1}, {0, 1}};
    return choices[QRandomGenerator::global()->bounded(5)];
}

} // namespace

MossfurEyesView::MossfurEyesView(platform::Clock& clock, const ArmingState& state, const NotchLayout& layout,
                                 EyeStyle style, bool reduceMotion, QWidget* parent)
    : QWidget(parent), m_clock(clock), m_state(state), m_layout(layout), m_style(style),
      m_reduceMotion(reduceMotion)
{
    const double openness = EyeMood::forState(state).openness;
    // Equal ends and a zero duration make openness() return the state's openness at once, so the
    // first frame shows resting lids.
    m_lid = LidTransition{openness, openness, EyeMotion::distantPast, 0};
    setAttribute(Qt::WA_TranslucentBackground);
    hideFromAccessibility(*this);
}

MossfurEyesView::~MossfurEyesView()
{
    // The frame timer's callback captures `this`, so it is cancelled along with the coroutine's
    // handle.
    if (m_animationTask)
        m_animationTask->cancel();
    if (m_frameTimer)
        m_clock.cancelTimer(*m_frameTimer);
}

void MossfurEyesView::setState(const ArmingState& state)
{
    // An unchanged state keeps the running transition and task, so repeated notifications don't
    // restart them.
    if (state == m_state)
        return;
    startLidTransition(state);
    m_state = state;
    // Before the first show there is no task; showEvent starts one with the state current then.
    if (m_animationTask)
        startAnimationTask();
    update();
}

void MossfurEyesView::setFaces(const QList<QPointF>& faces)
{
    m_faces = faces;
    // Faces only reach the picture during an incident, so other states need no repaint.
    if (m_state.is() == ArmingState::Case::incident)
        update();
}

void MossfurEyesView::setNotchLayout(const NotchLayout& layout)
{
    m_layout = layout;
    update();
}

void MossfurEyesView::setStyle(EyeStyle style)
{
    m_style = style;
    update();
}

void MossfurEyesView::setReduceMotion(bool reduceMotion)
{
    m_reduceMotion = reduceMotion;
    update();
}

double MossfurEyesView::now() const
{
    return EyeMotion::secondsSinceReferenceDate(m_clock.now());
}

void MossfurEyesView::draw(QPainter& painter, QSizeF size, double date, const EyeMood& mood,
                           const QList<QPointF>& faces)
{
    ++m_framesDrawn;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(notchBackdropPath(QRectF(QPointF(), size), m_layout.shoulder), Qt::black);

    double openness = m_lid.openness(date);
    // The blink scales the eased lid openness rather than replacing it.
    if (mood.blinkPeriod)
        openness *= EyeMotion::blinkFactor(date, *mood.blinkPeriod);
    QPointF idle;
    // With reduced motion the idle point stays at the origin instead of darting.
    if (mood.dartPeriod && !m_reduceMotion)
        idle = EyeMotion::dartOffset(date, *mood.dartPeriod);
    // update changes the director's easing and fixation state, so each draw advances it to `date`.
    const QPointF gaze = m_gazeDirector.update(faces, date, idle);

    const EyeCenters centers = eyeCenters(size);
    const double r = centers.size * mood.sizeScale;
    const QPointF eyes[] = {centers.left, centers.right};
    for (int i = 0; i < 2; ++i) {
        double eyeOpenness = openness;
        // A peeking eye takes the larger of the peek curve and the lid openness, so a peek never
        // closes an eye that is already more open.
        if (m_peek && m_peek->eyes.contains(i))
            eyeOpenness = std::max(openness, SleepyPeek::opening(date - m_peek->start));
        EyeRenderer::drawEye(m_style, painter, mood, eyes[i], r, eyeOpenness, gaze);
    }
    painter.restore();
}

void MossfurEyesView::drawFrame(QPainter& painter, QSizeF size)
{
    // An empty list outside an incident sends the gaze to the idle point.
    const bool inIncident = m_state.is() == ArmingState::Case::incident;
    draw(painter, size, now(), EyeMood::forState(m_state), inIncident ? m_faces : QList<QPointF>());
}

MossfurEyesView::EyeCenters MossfurEyesView::eyeCenters(QSizeF size) const
{
    // Eye area width comes from the layout, not the canvas: window width minus both shoulders and
    // the cutout, halved, floored at 0. E.g. window 300, shoulder 7, cutout 100 gives (300 − 14 −
    // 100) / 2 = 93, a left centre at 7 + 46.5 = 53.5.
    const double side =
        std::max(0.0, (m_layout.windowFrame.width() - 2 * m_layout.shoulder - m_layout.cutoutWidth) / 2);
    const double w = size.width();
    const double h = size.height();
    return {QPointF(m_layout.shoulder + side / 2, h / 2), QPointF(w - m_layout.shoulder - side / 2, h / 2),
            eyeSizeFraction * std::min(h, side)};
}

QPainterPath MossfurEyesView::notchBackdropPath(QRectF rect, double shoulder)
{
    const double w = rect.width();
    const double h = rect.height();
    // s caps the shoulder at a quarter of the width and half the height, and rb caps the bottom
    // radius at 0.35 of the height and half the width between shoulders. E.g. w 200, h 32,
    // shoulder 7: s = 7, rb = min(93, 11.2) = 11.2.
    const double s = std::min({0.25 * w, shoulder, 0.5 * h});
    const double rb = std::max(0.0, std::min((w - 2 * s) / 2, 0.35 * h));
    QPainterPath path(QPointF(0, 0));
    // Each top corner is a quadratic curve from the top edge down into the shoulder; the bottom
    // corners are quarter arcs of radius rb.
    path.quadTo(QPointF(s, 0), QPointF(s, s));
    path.lineTo(s, h - rb);
    path.arcTo(QRectF(s, h - 2 * rb, 2 * rb, 2 * rb), 180, 90);
    path.lineTo(w - s - rb, h);
    path.arcTo(QRectF(w - s - 2 * rb, h - 2 * rb, 2 * rb, 2 * rb), 270, 90);
    path.lineTo(w - s, s);
    path.quadTo(QPointF(w - s, 0), QPointF(w, 0));
    path.closeSubpath();
    path.setFillRule(Qt::WindingFill);
    return path.translated(rect.topLeft());
}

QRegion MossfurEyesView::notchBackdropRegion(QSize size, double shoulder)
{
    // The bitmap is cleared to color0 first, so the region holds exactly the pixels the path sets
    // to color1.
    QBitmap covered(size);
    covered.fill(Qt::color0);
    QPainter painter(&covered);
    painter.fillPath(notchBackdropPath(QRectF(QPointF(), size), shoulder), Qt::color1);
    // Painting must end before the bitmap is turned into a region.
    painter.end();
    return QRegion(covered);
}

void MossfurEyesView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    drawFrame(painter, size());
}

void MossfurEyesView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Later shows keep the running task.
    if (!m_animationTask)
        startAnimationTask();
}

void MossfurEyesView::startLidTransition(const ArmingState& newState)
{
    const EyeMood mood = EyeMood::forState(newState);
    const double date = now();
    // Starting from the openness at this moment, not the old target, lets an interrupted movement
    // continue without a jump.
    m_lid = LidTransition{m_lid.openness(date), mood.openness, date, mood.transitionDuration};
}

void MossfurEyesView::startAnimationTask()
{
    if (m_animationTask)
        m_animationTask->cancel();
    // Each run gets a new handle; the previous run's was cancelled just above.
    m_animationTask = platform::TaskHandle();
    // Not awaited: the handle kept in m_animationTask is how this run is stopped later.
    runAnimationTask(this, m_state, &m_clock, *m_animationTask);
}

QCoro::Task<> MossfurEyesView::runAnimationTask(QPointer<MossfurEyesView> view, ArmingState state,
                                                platform::Clock* clock, platform::TaskHandle task)
{
    // Every run starts with the timer on and any peek cleared, so a state change cuts a peek
    // short.
    view->setAnimating(true);
    view->setPeek(std::nullopt);
    const EyeMood mood = EyeMood::forState(state);
    // This run ends here and the timer stays on until the next state change starts another run.
    if (mood.blinkPeriod || mood.dartPeriod)
        co_return; // the timeline runs for as long as the state lasts

    co_await clock->sleep(mood.transitionDuration + settleMargin, task);
    // Ends if the view is gone or a newer run cancelled this one.
    if (!view || task.isCancelled())
        co_return;
    view->setAnimating(false);
    // Only a disarmed view without reduced motion peeks.
    if (state.is() != ArmingState::Case::disarmed || view->m_reduceMotion)
        co_return;

    while (true) {
        // generateDouble lies in [0, 1), so the wait lies in [25, 70); e.g. 0.5 gives 25 + 45 ×
        // 0.5 = 47.5 seconds.
        const double wait = shortestPeekWait + (longestPeekWait - shortestPeekWait) *
                                                   QRandomGenerator::global()->generateDouble();
        co_await clock->sleep(wait, task);
        if (!view || task.isCancelled())
            co_return;
        view->setPeek(SleepyPeek{view->now(), randomPeekEyes()});
        view->setAnimating(true);

        // While the lids hold half open nothing moves: the frame drawn as they arrive stays.
        co_await clock->sleep(SleepyPeek::openedAt, task);
        if (!view || task.isCancelled())
            co_return;
        view->setAnimating(false);
        co_await clock->sleep(SleepyPeek::closingAt - SleepyPeek::openedAt, task);
        if (!view || task.isCancelled())
            co_return;
        view->setAnimating(true);
        co_await clock->sleep(SleepyPeek::length - SleepyPeek::closingAt, task);
        if (!view || task.isCancelled())
            co_return;
        view->setAnimating(false); // closed again

        co_await clock->sleep(settleMargin, task);
        if (!view || task.isCancelled())
            co_return;
        // The peek is cleared only after the lids closed and a settle margin passed, so the frame
        // left on screen already shows them shut.
        view->setPeek(std::nullopt);
    }
}

void MossfurEyesView::setPeek(std::optional<SleepyPeek> peek)
{
    m_peek = std::move(peek);
}

void MossfurEyesView::setAnimating(bool animating)
{
    m_isAnimating = animating;
    // A timer is started only when none runs, so repeated calls don't stack timers.
    if (animating && !m_frameTimer) {
        m_frameTimer = m_clock.startTimer(frameInterval, [this] { frameDue(); });
    } else if (!animating && m_frameTimer) {
        m_clock.cancelTimer(*m_frameTimer);
        m_frameTimer.reset();
    }
    update(); // the first frame of a movement, or the last one that stays on screen
}

void MossfurEyesView::frameDue()
{
    // The next timer is armed here each time and its id stored, so setAnimating(false) or the
    // destructor can cancel the pending one.
    m_frameTimer = m_clock.startTimer(frameInterval, [this] { frameDue(); });
    update();
}

} // namespace vellomar
