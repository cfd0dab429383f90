#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace vellomar {

// The verbatim texts of the history window that the locale shapes.

// A medium date and a medium time in the current locale ("Dec 16, 2026, 2:07:06 PM").
QString formatIncidentTime(const QDateTime& time);
// A battery percentage in the current locale ("87%").
QString formatBatteryPercent(int percent);

} // namespace vellomar
