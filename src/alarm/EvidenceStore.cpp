/*
 * Maps incident ids to folders under one root and reads and writes them through SafeFile. Every
 * id-taking operation first passes the id through incidentFolder, so an id that is not a single
 * plain name is refused before the disk is touched. stage makes the root, then the incident
 * folder, and then writes one file. Listing goes through folderEntries, which returns whatever is
 * present without sorting.
 */
#include "alarm/EvidenceStore.h"

#include "alarm/AppDataDirectory.h"

#include <QDir>

#include <algorithm>

namespace vellomar {

namespace {

const QString summaryFileName = QStringLiteral("incident.json");
const QString stillSuffix = QStringLiteral("-still.jpg");

// Every entry of a folder in the order the file system returns them, hidden ones included.
QStringList folderEntries(const QString& path)
{
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                QDir::Unsorted);
}

// One entry of a folder, never a path that leads elsewhere.
bool isPlainName(const QString& name)
{
    // Rejects an empty name, the two dot names, anything containing a slash and any NUL, so "a/b"
    // and ".." fail while ".hidden" passes.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

FileError invalidId(const QString& id)
{
    return FileError{QStringLiteral("%1 is not an incident id").arg(id)};
}

} // namespace

EvidenceStore::EvidenceStore(std::optional<QString> root)
    : m_root(root ? *root : QDir(appDataDirectory()).filePath(QStringLiteral("Evidence")))
{
}

std::optional<QString> EvidenceStore::incidentFolder(const QString& id) const
{
    if (!isPlainName(id))
        return std::nullopt;
    return QDir(m_root).filePath(id);
}

std::optional<FileError> EvidenceStore::save(const IncidentSummary& summary) const
{
    // The id is checked before encoding, so a bad id is reported as such even when the summary
    // would not encode.
    if (!incidentFolder(summary.id))
        return invalidId(summary.id);
    const auto bytes = summary.encoded();
    if (!bytes)
        return FileError{QStringLiteral("the incident summary could not be encoded")};
    return stage(summary.id, summaryFileName, *bytes);
}

std::optional<FileError> EvidenceStore::stage(const QString& id, const QString& fileName,
                                              const QByteArray& bytes) const
{
    const auto folder = incidentFolder(id);
    if (!folder)
        return invalidId(id);
    if (!isPlainName(fileName))
        return FileError{QStringLiteral("%1 is not a file name").arg(fileName)};
    // Both names are ours: whatever else is found there is kept aside, never written through.
    for (const QString& owned : {m_root, *folder}) {
        // The root comes before the incident folder because the second lives inside the first; the
        // first failure stops the write.
        if (auto failure = platform::SafeFile::createOwnedFolder(owned))
            return failure;
    }
    return platform::SafeFile::write(QDir(*folder).filePath(fileName), bytes);
}

std::vector<IncidentSummary> EvidenceStore::list() const
{
    std::vector<IncidentSummary> summaries;
    const QDir root(m_root);
    for (const QString& entry : folderEntries(m_root)) {
        // Each entry is tried as an incident folder. A plain file, or a folder without a readable
        // and decodable incident.json, is skipped without error.
        const auto file = platform::SafeFile::read(root.filePath(entry) + QLatin1Char('/') + summaryFileName,
                                                   summaryMaxBytes);
        if (!file.bytes)
            continue;
        if (auto summary = IncidentSummary::decode(*file.bytes))
            summaries.push_back(std::move(*summary));
    }
    // Sorted newest first by triggeredAt. stable_sort keeps equal times in the unsorted order the
    // file system returned.
    std::stable_sort(
        summaries.begin(), summaries.end(),
        [](const IncidentSummary& a, const IncidentSummary& b) { return a.triggeredAt > b.triggeredAt; });
    return summaries;
}

QStringList EvidenceStore::stills(const QString& id) const
{
    const auto folder = incidentFolder(id);
    if (!folder)
        return {};
    QStringList names = folderEntries(*folder);
    // Only names ending exactly in "-still.jpg" remain. Sorting them by name gives oldest first
    // when the names start with the capture time.
    names.removeIf([](const QString& name) { return !name.endsWith(stillSuffix, Qt::CaseSensitive); });
    std::sort(names.begin(), names.end());
    QStringList paths;
    for (const QString& name : names)
        paths << QDir(*folder).filePath(name);
    return paths;
}

std::optional<FileError> EvidenceStore::deleteIncident(const QString& id) const
{
    const auto folder = incidentFolder(id);
    if (!folder)
        return invalidId(id);
    return platform::SafeFile::remove(*folder);
}

} // namespace vellomar
