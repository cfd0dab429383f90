/*
 * Maps each alarm state to a fixed eye look, and resolves the two eye colours from the palette's
 * light scheme once, in function-local statics.
 */
#include "notch/EyeMood.h"

#include "menubar/VellomarColors.h"

namespace vellomar {

const QColor& EyeMood::irisColor()
{
    // Resolved once and cached. Both eye colours are fixed in the palette, so the scheme passed
    // does not change the result.
    static const QColor color = VellomarColors::shared().eyeIris.resolve(ColorScheme::light);
    return color;
}

const QColor& EyeMood::alarmColor()
{
    static const QColor color = VellomarColors::shared().eyeAlarm.resolve(ColorScheme::light);
    return color;
}

EyeMood EyeMood::forState(const ArmingState& state)
{
    switch (state.is()) {
    case ArmingState::Case::disarmed:
        // Fields in EyeMood's order: openness, transition, blink, dart, iris, pupil, size, alert.
        // Disarmed is fully closed, only armed and grace blink, and only incident uses the alarm
        // colour and the alert flag.
        return {0.0, 1.2, std::nullopt, std::nullopt, irisColor(), 0.55, 1.0, false};
    case ArmingState::Case::arming:
        return {1.0, 0.9, std::nullopt, std::nullopt, irisColor(), 0.55, 1.0, false};
    case ArmingState::Case::armed:
        return {1.0, 0.5, 4.5, 3.2, irisColor(), 0.55, 1.0, false};
    case ArmingState::Case::grace:
        return {1.0, 0.25, 0.9, 0.7, irisColor(), 0.5, 1.05, false};
    case ArmingState::Case::incident:
        return {1.0, 0.2, std::nullopt, 0.6, alarmColor(), 0.35, 1.18, true};
    case ArmingState::Case::disarming:
        return {0.45, 0.8, std::nullopt, std::nullopt, irisColor(), 0.55, 1.0, false};
    }
    // Reached only for a value outside the listed cases; gives the default-initialized mood.
    return {};
}

} // namespace vellomar
