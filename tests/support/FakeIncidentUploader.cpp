/*
 * Each call records its arguments and finishes at once, except upload. upload also snapshots the
 * staged file and, when holdsUploads is set, waits for the released signal before counting itself
 * as returned.
 */
#include "support/FakeIncidentUploader.h"

#include <QFile>
#include <qcoro/qcorosignal.h>

namespace vellomar::test {

QCoro::Task<void> FakeIncidentUploader::begin(IncidentInfo incident)
{
    begun.push_back(std::move(incident));
    co_return;
}

QCoro::Task<void> FakeIncidentUploader::addLocation(CoarseLocation location, IncidentInfo incident)
{
    locations.emplace_back(location, std::move(incident));
    co_return;
}

QCoro::Task<void> FakeIncidentUploader::upload(EvidenceInfo evidence)
{
    QFile file(evidence.fileURL.toLocalFile());
    // A missing or unreadable file is recorded as empty content.
    const QByteArray content = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    uploads.push_back({std::move(evidence), content});
    if (holdsUploads)
        co_await qCoro(this, &FakeIncidentUploader::released);
    ++uploadsReturned;
}

QCoro::Task<void> FakeIncidentUploader::alertWithoutPhoto(IncidentInfo incident)
{
    photolessAlerts.push_back(std::move(incident));
    co_return;
}

} // namespace vellomar::test
