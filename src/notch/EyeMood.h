#pragma once

#include "alarm/ArmingState.h"

#include <QColor>

#include <optional>

namespace vellomar {

// The look of the eyes for one alarm state.
struct EyeMood {
    double openness = 0;               // resting lid opening, 0 closed ... 1 open
    double transitionDuration = 0;     // seconds the lids take to reach `openness`
    std::optional<double> blinkPeriod; // seconds; none: no blinking
    std::optional<double> dartPeriod;  // seconds; none: no idle glances
    QColor iris;
    double pupilScale = 1;
    double sizeScale = 1;
    bool isAlert = false;

    static EyeMood forState(const ArmingState& state);

    // The palette's eye colours, taken once.
    static const QColor& irisColor();
    static const QColor& alarmColor();

    bool operator==(const EyeMood&) const = default;
};

} // namespace vellomar
