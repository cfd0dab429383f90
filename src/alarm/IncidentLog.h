#pragma once

#include "alarm/EvidenceStore.h"
#include "alarm/FalseAlarmLog.h"
#include "alarm/IncidentSummary.h"
#include "platform/Clock.h"
#include "platform/FileViewer.h"

#include <QObject>
#include <QStringList>

#include <optional>
#include <vector>

namespace vellomar {

// The history model behind the incident history window: the incidents on disk with their
// stills, and the false-alarm statistics of the last seven days. Loads only on reload() and
// does not watch the disk. Main thread.
class IncidentLog : public QObject {
    Q_OBJECT
public:
    struct Entry {
        IncidentSummary summary;
        QStringList stills; // paths, oldest first

        const QString& id() const { return summary.id; }
        bool operator==(const Entry&) const = default;
    };

    IncidentLog(EvidenceStore store, FalseAlarmLog falseAlarms, const platform::Clock& clock,
                platform::FileViewer& fileViewer, QObject* parent = nullptr);

    // Newest first. entriesChanged() follows every reload, equal or not.
    const std::vector<Entry>& entries() const { return m_entries; }
    // Absent until the first reload. falseAlarmStatsChanged() only when the value differs.
    const std::optional<FalseAlarmLog::Stats>& falseAlarmStats() const { return m_falseAlarmStats; }
    const EvidenceStore& store() const { return m_store; }
    const FalseAlarmLog& falseAlarms() const { return m_falseAlarms; }

    // Rebuilds both from the disk; missing or damaged files give empty lists.
    void reload();
    // Shows the incident's folder (not a photo) selected in the file manager.
    void reveal(const Entry& entry) const;

signals:
    void entriesChanged();
    void falseAlarmStatsChanged();

private:
    static constexpr qint64 statisticsPeriodSeconds = 604800; // seven days

    std::vector<Entry> m_entries;
    std::optional<FalseAlarmLog::Stats> m_falseAlarmStats;
    EvidenceStore m_store;
    FalseAlarmLog m_falseAlarms;
    const platform::Clock& m_clock;
    platform::FileViewer& m_fileViewer;
};

} // namespace vellomar
