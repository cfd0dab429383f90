#pragma once

#include "remote/CloudKitSchema.h"
#include "remote/IncidentInfo.h"

#include <QDateTime>
#include <QUrl>

namespace vellomar {

// One staged photo that is to be uploaded.
struct EvidenceInfo {
    IncidentInfo incident;
    CloudKitSchema::EvidenceKind kind = CloudKitSchema::EvidenceKind::still;
    QUrl fileURL; // the staged JPEG file
    QDateTime capturedAt;
    bool faceDetected = false;
    bool alert = false; // whether it alerts the phone and the browsers

    bool operator==(const EvidenceInfo&) const = default;
};

} // namespace vellomar
