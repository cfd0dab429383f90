#pragma once

#include "remote/IncidentUploader.h"

#include <QObject>

#include <utility>
#include <vector>

namespace vellomar::test {

// Records what the incident hands over. Uploads can be held until the test releases them, as a
// slow network would hold them.
class FakeIncidentUploader final : public QObject, public IncidentUploader {
    Q_OBJECT
public:
    struct Upload {
        EvidenceInfo evidence;
        QByteArray fileContent; // what the staged file held when the upload began
    };

    std::vector<IncidentInfo> begun;
    std::vector<IncidentInfo> photolessAlerts;
    std::vector<std::pair<CoarseLocation, IncidentInfo>> locations;
    std::vector<Upload> uploads; // in the order they began
    int uploadsReturned = 0;
    bool holdsUploads = false;

    // Lets every held upload return.
    void releaseUploads() { emit released(); }

    QCoro::Task<void> begin(IncidentInfo incident) override;
    QCoro::Task<void> addLocation(CoarseLocation location, IncidentInfo incident) override;
    QCoro::Task<void> upload(EvidenceInfo evidence) override;
    QCoro::Task<void> alertWithoutPhoto(IncidentInfo incident) override;

signals:
    void released();
};

} // namespace vellomar::test
