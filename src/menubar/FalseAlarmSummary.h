#pragma once

#include "alarm/FalseAlarmLog.h"
#include "menubar/VellomarColors.h"

#include <QWidget>

#include <functional>

namespace vellomar {

// The false alarms of the last seven days, at the top of the history window.
class FalseAlarmSummary : public QWidget {
    Q_OBJECT
public:
    // The grace period the owner has to disarm, shown beside the statistics.
    static constexpr double gracePeriodSeconds = 4;
    // Above this 90th percentile the owner is often close to the limit.
    static constexpr double closeToLimitSeconds = 3.0;

    FalseAlarmSummary(const FalseAlarmLog::Stats& stats, const VellomarColors& colors, ColorScheme scheme,
                      std::function<void()> clear, QWidget* parent = nullptr);

    // "Input 2 · Wake 1": each trigger's title and count, in the statistics' order.
    static QString perTriggerLine(const FalseAlarmLog::Stats& stats);
    static bool showsCloseToLimitWarning(const FalseAlarmLog::Stats& stats);
};

} // namespace vellomar
