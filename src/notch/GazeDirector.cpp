/*
 * Steers the eyes' gaze among detected faces, with one update call per frame. Its state is the
 * current fixation, a dwell deadline and one eased move from `from` to `target`. moveTo starts
 * each move from wherever position currently is, so retargeting in the middle of a move never
 * jumps. With no faces the gaze drifts to the idle point; with one face it follows it; with
 * several it holds the one nearest the last fixation until the dwell ends, then jumps to a
 * different face.
 */
#include "notch/GazeDirector.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <cmath>

namespace vellomar {

namespace {

constexpr double saccade = 0.12;  // seconds: a jump to a face
constexpr double easing = 0.22;   // seconds: following or drifting
constexpr double sameSpot = 0.03; // gaze-space distance under which two points count as one
constexpr double shortestDwell = 1.2;
constexpr double longestDwell = 3.5;

double distance(QPointF a, QPointF b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

void assertMainThread()
{
    Q_ASSERT(!QCoreApplication::instance() ||
             QThread::currentThread() == QCoreApplication::instance()->thread());
}

} // namespace

QPointF GazeDirector::update(const QList<QPointF>& faces, double now, QPointF idle)
{
    assertMainThread();
    if (faces.isEmpty()) {
        // Dropping the fixation means the next face seen is picked at random, with a fresh dwell.
        fixation.reset();
        moveTo(idle, now, easing);
    } else if (!fixation) {
        fixation = chooseFixation(faces, QPointF(), true);
        dwellUntil = now + randomDwell();
        moveTo(*fixation, now, saccade);
    } else {
        // Picks the face that moved least from the last fixation, so a face drifting between
        // frames keeps the gaze.
        QPointF best = faces.first();
        if (faces.size() >= 2) {
            double bestDistance = distance(best, *fixation);
            for (const QPointF& face : faces) {
                if (const double d = distance(face, *fixation); d < bestDistance) {
                    best = face;
                    bestDistance = d;
                }
            }
        }
        // The dwell expires into a jump only when there are at least two faces; a single face is
        // followed indefinitely.
        if (faces.size() >= 2 && !(now < dwellUntil)) {
            fixation = chooseFixation(faces, best, false);
            dwellUntil = now + randomDwell();
            moveTo(*fixation, now, saccade);
        } else {
            fixation = best;
            // Moves within 0.03 update the fixation without restarting the move, so small jitter
            // doesn't reset the easing.
            if (distance(best, target) > sameSpot)
                moveTo(best, now, easing);
        }
    }
    return position(now);
}

QPointF GazeDirector::position(double date) const
{
    // A zero or negative duration shows the target directly.
    if (!(moveDuration > 0))
        return target;
    const double p = std::clamp((date - moveStart) / moveDuration, 0.0, 1.0);
    // Cubic ease-out: fast start, slow landing; at half the duration the gaze has covered 87.5% of
    // the way.
    const double e = 1 - std::pow(1 - p, 3);
    return from + (target - from) * e;
}

QPointF GazeDirector::chooseFixation(const QList<QPointF>& faces, QPointF reference, bool any)
{
    assertMainThread();
    QList<QPointF> candidates;
    for (const QPointF& face : faces) {
        if (any || distance(face, reference) > sameSpot)
            candidates.append(face);
    }
    // If every face is within 0.03 of the reference, any face may be chosen, so the gaze can stay
    // where it is.
    if (candidates.isEmpty())
        candidates = faces;
    // bounded(n) returns a value from 0 to n-1, so the index is in range; candidates is never
    // empty here because update passes only non-empty face lists.
    return candidates[qsizetype(m_random->bounded(quint32(candidates.size())))];
}

void GazeDirector::moveTo(QPointF point, double now, double duration)
{
    // Starting from the current eased position, not the old target, keeps an interrupted move
    // continuous.
    from = position(now);
    target = point;
    moveStart = now;
    moveDuration = duration;
}

double GazeDirector::randomDwell()
{
    // Uniform between 1.2 and 3.5 seconds.
    return shortestDwell + (longestDwell - shortestDwell) * m_random->generateDouble();
}

} // namespace vellomar
