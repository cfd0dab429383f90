#pragma once

#include "notch/EyeMotion.h"

#include <QList>
#include <QPointF>
#include <QRandomGenerator>

#include <optional>

namespace vellomar {

// Decides frame by frame where the eyes look: eased towards the idle point when no face is
// seen, else fixed on one face, following it and, among several, jumping to another after a
// random dwell. Points are in gaze space (x right, y down, nominally -1...1); dates are seconds
// since the reference date. Main thread only.
class GazeDirector {
public:
    explicit GazeDirector(QRandomGenerator* random = QRandomGenerator::global()) : m_random(random) {}

    // The gaze point to draw at `now`.
    QPointF update(const QList<QPointF>& faces, double now, QPointF idle);
    // The eased point at `date`.
    QPointF position(double date) const;
    // A random face; unless `any`, preferably one more than 0.03 from `reference`.
    QPointF chooseFixation(const QList<QPointF>& faces, QPointF reference, bool any);

    QPointF from;
    QPointF target;
    double moveStart = EyeMotion::distantPast;
    double moveDuration = 0; // seconds; 0 or less: the gaze is at `target`
    std::optional<QPointF> fixation;
    double dwellUntil = EyeMotion::distantPast;

private:
    void moveTo(QPointF point, double now, double duration);
    double randomDwell();

    QRandomGenerator* m_random;
};

} // namespace vellomar
