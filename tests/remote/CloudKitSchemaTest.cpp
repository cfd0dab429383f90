/*
 * Checks that CloudKitSchema evidence kinds round-trip through their raw strings, and that parsing
 * accepts only exact matches, rejecting other capitalization, a trailing space, the empty string
 * and unknown words.
 */
#include "remote/CloudKitSchema.h"
#include "support/Printers.h"

#include <gtest/gtest.h>

using namespace vellomar;
using CloudKitSchema::EvidenceKind;

namespace {

TEST(CloudKitSchemaTest, evidenceKindsAreMadeOnlyFromTheirExactRawStrings)
{
    for (EvidenceKind kind : {EvidenceKind::still, EvidenceKind::crop, EvidenceKind::notice})
        EXPECT_EQ(CloudKitSchema::evidenceKindFromRawValue(CloudKitSchema::rawValue(kind)), kind);
    EXPECT_EQ(CloudKitSchema::rawValue(EvidenceKind::crop), "crop");
    for (const char* other : {"Crop", "photo", "", "still "})
        EXPECT_EQ(CloudKitSchema::evidenceKindFromRawValue(other), std::nullopt) << other;
}

} // namespace
