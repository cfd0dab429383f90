/*
 * Converts evidence kinds to and from the raw strings stored in cloud records; the reverse lookup
 * tries each kind's string in turn.
 */
#include "remote/CloudKitSchema.h"

namespace vellomar::CloudKitSchema {

QString rawValue(EvidenceKind kind)
{
    switch (kind) {
    case EvidenceKind::still:
        return QStringLiteral("still");
    case EvidenceKind::crop:
        return QStringLiteral("crop");
    case EvidenceKind::notice:
        return QStringLiteral("notice");
    }
    return {};
}

std::optional<EvidenceKind> evidenceKindFromRawValue(const QString& raw)
{
    // An unknown or empty string matches none and yields nullopt.
    for (EvidenceKind kind : {EvidenceKind::still, EvidenceKind::crop, EvidenceKind::notice}) {
        if (rawValue(kind) == raw)
            return kind;
    }
    return std::nullopt;
}

} // namespace vellomar::CloudKitSchema
