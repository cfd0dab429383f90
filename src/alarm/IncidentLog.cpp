/*
 * Builds the history model each time reload() is called, taking the incidents and their stills
 * from the evidence store and the false-alarm statistics from the false-alarm log.
 */
#include "alarm/IncidentLog.h"

namespace vellomar {

IncidentLog::IncidentLog(EvidenceStore store, FalseAlarmLog falseAlarms, const platform::Clock& clock,
                         platform::FileViewer& fileViewer, QObject* parent)
    : QObject(parent), m_store(std::move(store)), m_falseAlarms(std::move(falseAlarms)), m_clock(clock),
      m_fileViewer(fileViewer)
{
}

void IncidentLog::reload()
{
    std::vector<Entry> entries;
    for (IncidentSummary& summary : m_store.list()) {
        QStringList stills = m_store.stills(summary.id);
        entries.push_back({std::move(summary), std::move(stills)});
    }
    // The list is swapped in whole, then announced even when unchanged.
    m_entries = std::move(entries);
    emit entriesChanged();

    const QDateTime cutoff = m_clock.now().addSecs(-statisticsPeriodSeconds);
    const auto alarms = m_falseAlarms.readAlarms();
    const auto stats = FalseAlarmLog::stats(alarms ? *alarms : std::vector<FalseAlarm>{}, cutoff);
    // The signal fires only on a change; the first reload always emits, since nothing was stored
    // before.
    if (m_falseAlarmStats != stats) {
        m_falseAlarmStats = stats;
        emit falseAlarmStatsChanged();
    }
}

void IncidentLog::reveal(const Entry& entry) const
{
    // Does nothing when the store gives no folder.
    if (const auto folder = m_store.incidentFolder(entry.id()))
        m_fileViewer.revealItems({QUrl::fromLocalFile(*folder)});
}

} // namespace vellomar
