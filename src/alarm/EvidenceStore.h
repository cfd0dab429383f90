#pragma once

#include "alarm/IncidentSummary.h"
#include "alarm/LocalJsonFile.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace vellomar {

// The folder tree of the incidents: one folder per incident, named by its id, holding
// "incident.json" and the stills and face crops taken during the incident. A plain value:
// no open files, no cache, every operation goes to the disk. Safe to use from any thread.
class EvidenceStore {
public:
    // The default root is the "Evidence" folder of the application data folder. Nothing is
    // created on disk.
    explicit EvidenceStore(std::optional<QString> root = std::nullopt);

    const QString& root() const { return m_root; }

    // A summary file larger than this is not read.
    static constexpr qint64 summaryMaxBytes = 64 * 1024;

    // Writes the summary's "incident.json", creating the folders it needs.
    std::optional<FileError> save(const IncidentSummary& summary) const;
    // Writes a photo of the incident `id` atomically as `fileName` (a plain name) in its folder,
    // creating the folders it needs, so a reader sees the whole photo or none. Anything but a
    // folder at the root's or the incident folder's name is kept aside, never written through.
    std::optional<FileError> stage(const QString& id, const QString& fileName, const QByteArray& bytes) const;
    // Every readable summary, newest first; incidents with the same time keep the folder's order.
    std::vector<IncidentSummary> list() const;
    // Paths of the incident's "-still.jpg" files, oldest first (their names start with the
    // capture time).
    QStringList stills(const QString& id) const;
    // Removes the incident's folder with everything in it, following no link in it or at its
    // name; a missing folder is a failure.
    std::optional<FileError> deleteIncident(const QString& id) const;

    // The folder of the incident `id`; nothing when `id` is not a single plain folder name, so a
    // summary naming "..", a path or nothing can never reach outside the root.
    std::optional<QString> incidentFolder(const QString& id) const;

    bool operator==(const EvidenceStore&) const = default;

private:
    QString m_root;
};

} // namespace vellomar
