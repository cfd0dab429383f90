#include "platform/linux/cloud/CloudRecordFile.h"

#include <gtest/gtest.h>

using vellomar::platform::CloudRecordFile;

namespace {

// Dates are written in UTC, four-digit years only: a date whose offset carries it past them in
// UTC is refused when read, never read and then written as nothing.
TEST(CloudRecordFileTest, aDateIsReadOnlyWhenItCanBeWrittenBackInUtc)
{
    const struct {
        const char* text;
        const char* writtenBack; // nullptr: refused
    } cases[] = {
        {"9999-12-31T23:00:00+01:00", "9999-12-31T22:00:00.000Z"},
        {"0001-01-01T00:30:00-01:00", "0001-01-01T01:30:00.000Z"},
        {"9999-12-31T23:00:00-05:00", nullptr}, // the year 10000 in UTC
        {"0001-01-01T00:30:00+01:00", nullptr}, // the year before 1 in UTC
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const QByteArray file =
            QByteArray(R"({"values": [{"key": "requestedAt", "type": "date", "value": ")") + c.text + "\"}]}";
        const auto decoded = CloudRecordFile::decode(file, "disarm-request", "/nowhere");
        if (!c.writtenBack) {
            ASSERT_FALSE(decoded.isOk());
            EXPECT_TRUE(decoded.error().description.contains("requestedAt"))
                << decoded.error().description.toStdString();
            continue;
        }
        ASSERT_TRUE(decoded.isOk()) << decoded.error().description.toStdString();
        const QByteArray encoded =
            CloudRecordFile::encode(decoded.value(), QDateTime::currentDateTimeUtc(), {});
        EXPECT_TRUE(encoded.contains(QByteArray("\"value\":\"") + c.writtenBack + '"'))
            << encoded.toStdString();
    }
}

} // namespace
