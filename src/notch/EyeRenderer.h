#pragma once

#include "alarm/ArmingState.h"
#include "notch/EyeMood.h"
#include "notch/EyeStyle.h"

#include <QPointF>
#include <QSizeF>

class QPainter;

namespace vellomar {

// Draws eyes in each of the four styles. Coordinates are the painter's: origin at the top
// left, y downwards, so a positive gaze y looks down.
class EyeRenderer {
public:
    // One eye of size r at `centre`, opened by `openness` (0 closed, 1 open; more draws as 1),
    // looking towards `gaze` (each coordinate nominally -1...1). Reads the mood's iris colour,
    // pupil scale and alert flag.
    static void drawEye(EyeStyle style, QPainter& painter, const EyeMood& mood, QPointF centre, double r,
                        double openness, QPointF gaze);
    // A still pair of eyes in the mood of `state`, looking straight ahead. Main thread only.
    static void drawPair(EyeStyle style, const ArmingState& state, QPainter& painter, QSizeF size);
};

} // namespace vellomar
