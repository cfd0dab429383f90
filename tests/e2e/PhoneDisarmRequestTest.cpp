/*
 * Checks end to end that an armed app disarms when a fresh disarm request appears in its local
 * cloud folder. The helper builds the request record and puts it in place by renaming a temporary
 * file. The test sets an emergency code, arms with the shortcut, and writes a request stamped with
 * the current time. It then waits for the log to show the remote disarm and the move to disarmed,
 * and expects the request file to be gone afterwards.
 */
#include "support/AppHarness.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using vellomar::test::AppHarness;
using vellomar::test::logText;

namespace {

// Writes the phone's request into the cloud folder as docs/cloud-folder.md describes it: a
// temporary file renamed onto the record's file, so the app never reads half of it.
bool writeDisarmRequest(const QString& cloudFolder, const QDateTime& requestedAt)
{
    // The record carries one date value, requestedAt, in UTC ISO form with milliseconds.
    const QString record =
        QStringLiteral(R"({"recordType": "DisarmRequest", "recordName": "disarm-request", "values": )"
                       R"([{"key": "requestedAt", "type": "date", "value": "%1"}]})")
            .arg(requestedAt.toUTC().toString(Qt::ISODateWithMs));
    const QString temporary = cloudFolder + QStringLiteral("/.disarm-request.json.tmp");
    QFile file(temporary);
    // The steps run in order and stop at the first failure. The comma expression closes the file
    // before the rename.
    return QDir().mkpath(cloudFolder) && file.open(QIODevice::WriteOnly) && file.write(record.toUtf8()) > 0 &&
           file.flush() && (file.close(), true) &&
           QFile::rename(temporary, cloudFolder + QStringLiteral("/disarm-request.json"));
}

TEST(PhoneDisarmRequestTest, aFreshRequestInTheCloudFolderDisarmsTheArmedAlarm)
{
    AppHarness app;
    app.setEmergencyCode(QStringLiteral("2468"));
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.armWithShortcut()) << app.lines().join('\n').toStdString();

    const QString cloudFolder = app.dataHome() + QStringLiteral("/Vellomar/Cloud");
    ASSERT_TRUE(writeDisarmRequest(cloudFolder, QDateTime::currentDateTimeUtc()));
    EXPECT_TRUE(
        app.waitForLine(logText(QStringLiteral("remote-disarm: disarm requested from the phone")), 5000))
        << app.lines().join('\n').toStdString();
    EXPECT_TRUE(app.waitForLine(logText(QStringLiteral("--disarmAuthed--> disarmed")), 2000));
    EXPECT_FALSE(QFile::exists(cloudFolder + QStringLiteral("/disarm-request.json")));
    EXPECT_EQ(app.stop(), 0);
}

} // namespace
