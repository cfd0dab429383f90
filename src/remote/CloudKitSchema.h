#pragma once

#include <QString>

#include <optional>

// The names and kinds of what the uploader writes to the owner's cloud database.
namespace vellomar::CloudKitSchema {

// The kind of an evidence item; stored by raw string.
enum class EvidenceKind {
    still,  // a camera still
    crop,   // the face crop cut from a still
    notice, // a photo-less alert notice, without a file
};

QString rawValue(EvidenceKind kind);
// Exact, case-sensitive match of a raw string.
std::optional<EvidenceKind> evidenceKindFromRawValue(const QString& raw);

} // namespace vellomar::CloudKitSchema
