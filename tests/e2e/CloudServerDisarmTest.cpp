/*
 * Checks that a disarm request PUT onto a loopback WebDAV server disarms the armed app. The
 * password is put into the test keyring, and the server URL and account are written to the app's
 * settings file before start. The app then has to log the request, reach the disarmAuthed
 * transition and delete the request file from the server's collection folder.
 */
#include "platform/BuildConfig.h"
#include "platform/UserDefaults.h"
#include "support/AppHarness.h"
#include "support/TestSecretService.h"
#include "support/TestWebDavServer.h"

#include <QDateTime>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

using vellomar::test::AppHarness;
using vellomar::test::TestSecretService;
using vellomar::test::TestWebDavServer;

namespace {

QRegularExpression line(const QString& text)
{
    // The text is escaped so log lines are matched literally, with any brackets or arrows taken as
    // plain characters.
    return QRegularExpression(QRegularExpression::escape(text));
}

// The phone's request, as it would PUT it onto the owner's WebDAV server.
QByteArray disarmRequest(const QDateTime& requestedAt)
{
    // The request time is written in UTC as ISO 8601 with milliseconds.
    return QStringLiteral(R"({"recordType": "DisarmRequest", "recordName": "disarm-request", "values": )"
                          R"([{"key": "requestedAt", "type": "date", "value": "%1"}]})")
        .arg(requestedAt.toUTC().toString(Qt::ISODateWithMs))
        .toUtf8();
}

TEST(CloudServerDisarmTest, aRequestPutOntoTheServerDisarmsTheArmedAlarm)
{
    TestSecretService& secrets = TestSecretService::shared();
    ASSERT_TRUE(secrets.startKeyring());
    ASSERT_TRUE(secrets.storePassword(vellomar::build::appId, "owner", "app password"));
    // Plain http is allowed on loopback, so the app needs no test CA.
    TestWebDavServer server("owner", "app password", TestWebDavServer::Scheme::http);
    ASSERT_TRUE(server.isRunning()) << server.errorLog().toStdString();

    AppHarness app;
    app.environment().insert("DBUS_SESSION_BUS_ADDRESS", secrets.busAddress());
    app.setEmergencyCode(QStringLiteral("2468"));
    // The settings file is written before start, so the app reads the server and account when it
    // launches.
    vellomar::platform::UserDefaults defaults(app.configHome() + QStringLiteral("/Vellomar/defaults.json"));
    defaults.setString("cloudServer", server.url().toString());
    defaults.setString("cloudAccount", "owner");
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.armWithShortcut()) << app.lines().join('\n').toStdString();

    // 201 is the Created answer to a PUT of a new resource.
    ASSERT_EQ(
        server.send("PUT", "vellomar/disarm-request.json", disarmRequest(QDateTime::currentDateTimeUtc())),
        201);
    EXPECT_TRUE(
        app.waitForLine(line(QStringLiteral("remote-disarm: disarm requested from the iPhone")), 10000))
        << app.lines().join('\n').toStdString();
    EXPECT_TRUE(app.waitForLine(line(QStringLiteral("--disarmAuthed--> disarmed")), 2000));
    const QString request = server.collectionFolder() + QStringLiteral("/disarm-request.json");
    // The app removes the request once it has handled it; the file's absence on disk shows that.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !QFile::exists(request); }, 5000));
    EXPECT_EQ(app.stop(), 0);
}

} // namespace
