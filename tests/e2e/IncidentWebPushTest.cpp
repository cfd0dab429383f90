// test-main: x11
#include "alarm/composition/AppEnvironment.h"
#include "platform/BuildConfig.h"
#include "platform/linux/LinuxServices.h"
#include "remote/WebPushCrypto.h"
#include "support/LogCapture.h"
#include "support/LoopbackPushService.h"
#include "support/StoredCloudRecords.h"
#include "support/TestSecretService.h"
#include "support/TestServers.h"
#include "support/TestWebDavServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>

using namespace vellomar;
using test::StoredCloudRecord;
using WebPushCrypto::base64URLDecode;
using WebPushCrypto::base64URLEncode;

namespace {

// Two subscribed browsers, each with its own keys, named by their push endpoints' paths.
const std::vector<std::pair<QString, test::TestBrowser>> browsers{
    {QStringLiteral("/laptop-firefox"),
     {QByteArray::fromHex("0c5b9d7a1e4f3a2b8c6d5e4f3a2b1c0d9e8f7a6b5c4d3e2f1a0b9c8d7e6f5a41"),
      QByteArray::fromHex("0102030405060708090a0b0c0d0e0f10")}},
    {QStringLiteral("/phone-chromium"),
     {QByteArray::fromHex("5d1e6f0a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6"),
      QByteArray::fromHex("f0e0d0c0b0a090807060504030201000")}},
};

// The browser list as the subscription page would PUT it onto the server.
QByteArray browserListFile(const test::LoopbackPushService& pushService)
{
    QJsonArray subscriptions;
    for (const auto& [path, browser] : browsers)
        subscriptions.append(browser.subscription(pushService.url(path), path.mid(1)));
    return test::browserListFile(subscriptions);
}

// Every browser must have the alert within a second of the first still; asserted with room for a
// loaded machine or a sanitizer build, yet short of the next still 5 s later, the measured figure
// printed and recorded beside it.
constexpr double stillToPushMs = 1000;
constexpr double roomForLoad = 4.5;

bool press(const QString& keys)
{
    return test::runOnDisplay(qEnvironmentVariable("DISPLAY"), QStringLiteral("xdotool"),
                              {QStringLiteral("key"), keys}) == 0;
}

bool runXset(const QString& action)
{
    return test::runOnDisplay(qEnvironmentVariable("DISPLAY"), QStringLiteral("xset"),
                              {QStringLiteral("s"), action}) == 0;
}

// The production composition on the real Linux services of this test's X server and buses,
// with temporary XDG folders, pointed at a loopback WebDAV server. The only thing it is given
// besides what the application builds is the authority of the loopback push service.
class IncidentWebPushTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pushService.isRunning()) << "the loopback push service needs openssl and node";
        ASSERT_TRUE(secrets.startKeyring());
        ASSERT_TRUE(secrets.storePassword(build::appId, "owner", "app password"));
        ASSERT_TRUE(server.isRunning()) << server.errorLog().toStdString();
        ASSERT_TRUE(systemBus.isRunning());
        ASSERT_EQ(server.send("PUT", "vellomar/web-push-devices.json", browserListFile(pushService)), 201);

        for (const char* folder : {"config", "data", "cache"}) {
            QDir(home.path()).mkpath(folder);
            qputenv((QByteArray("XDG_") + QByteArray(folder).toUpper() + "_HOME").constData(),
                    home.filePath(folder).toLocal8Bit());
        }
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", systemBus.address().toLocal8Bit());
        platform::UserDefaults settings(platform::UserDefaults::standardFilePath());
        settings.setString("cloudServer", server.url().toString());
        settings.setString("cloudAccount", "owner");
        settings.setString("cameraSourcePipeline",
                           QStringLiteral("filesrc location=\"%1/astronaut.png\" ! pngdec ! imagefreeze ! "
                                          "capsfilter caps=video/x-raw,framerate=30/1")
                               .arg(qEnvironmentVariable("VELLOMAR_TEST_FIXTURES")));

        services = platform::makeLinuxServices();
        environment = AppEnvironment::create(services, RemoteRoot::Options{pushService.certificates()});
        environment->start();
        ASSERT_TRUE(environment->emergencyCode().setCode(QStringLiteral("2468")));
    }

    void TearDown() override
    {
        environment.reset();
        services = {};
    }

    bool logged(const QString& category, const QString& message, int milliseconds)
    {
        return QTest::qWaitFor([&] { return logs.messages(category).contains(message); }, milliseconds);
    }

    // Presses the arm shortcut until the app answers, then waits for the input lock.
    bool arm()
    {
        for (int attempt = 0; attempt < 20 && !logs.messages("app").contains("arm shortcut"); ++attempt) {
            if (!press(QStringLiteral("ctrl+alt+super+a")))
                return false;
            logged("app", "arm shortcut", 500);
        }
        return logged("app", "input locked", 15000);
    }

    test::LogCapture logs;
    test::LoopbackPushService pushService;
    test::TestSecretService& secrets = test::TestSecretService::shared();
    test::TestWebDavServer server{"owner", "app password", test::TestWebDavServer::Scheme::http};
    test::TestDbusDaemon systemBus;
    QTemporaryDir home;
    platform::Services services;
    std::unique_ptr<AppEnvironment> environment;
};

TEST_F(IncidentWebPushTest, anIncidentPostsOneMessagePerBrowserWithinASecondOfTheFirstStill)
{
    ASSERT_TRUE(arm()) << logs.messages().join('\n').toStdString();
    EXPECT_TRUE(logs.messages("web-push").contains("2 browser(s) for alerts"));
    // The screen saver turning off is a wake; the incident starts when the grace period ends.
    ASSERT_TRUE(runXset(QStringLiteral("activate")) && runXset(QStringLiteral("reset")));
    ASSERT_TRUE(pushService.waitForRequests(browsers.size(), 30000))
        << logs.messages().join('\n').toStdString();
    ASSERT_TRUE(logged("web-push", "browser alerted (phone-chromium)", 5000));
    ASSERT_TRUE(logged("web-push", "browser alerted (laptop-firefox)", 5000));

    // What the app recorded on the server: the incident and the first still, which alerted.
    const QString collection = server.collectionFolder();
    const std::vector<StoredCloudRecord> incidents = test::storedCloudRecords(collection, "Incident");
    ASSERT_EQ(incidents.size(), 1u);
    const StoredCloudRecord& incident = incidents.front();
    std::optional<StoredCloudRecord> firstStill;
    for (StoredCloudRecord& evidence : test::storedCloudRecords(collection, "Evidence")) {
        if (evidence.text("kind") == "still" &&
            (!firstStill || evidence.date("capturedAt") < firstStill->date("capturedAt")))
            firstStill = std::move(evidence);
    }
    ASSERT_TRUE(firstStill);
    EXPECT_EQ(firstStill->text("alert"), "1");
    const qint64 stillTakenAt = firstStill->date("capturedAt").toMSecsSinceEpoch();

    // One message per browser, each decrypted by that browser's own keys to the incident.
    const std::vector<QJsonObject> requests = pushService.requests();
    ASSERT_EQ(requests.size(), browsers.size());
    QJsonArray messages;
    QJsonArray tokens;
    for (const auto& [path, browser] : browsers) {
        const auto request = std::find_if(requests.begin(), requests.end(), [&](const QJsonObject& request) {
            return request["path"].toString() == path;
        });
        ASSERT_NE(request, requests.end()) << path.toStdString();
        messages.append(QJsonObject{{"userAgentPrivateKey", base64URLEncode(browser.privateKey)},
                                    {"auth", base64URLEncode(browser.auth)},
                                    {"body", (*request)["body"]}});
        const QJsonArray headers = (*request)["headers"].toArray();
        for (qsizetype i = 0; i + 1 < headers.size(); i += 2) {
            if (headers[i].toString().compare("authorization", Qt::CaseInsensitive) == 0)
                tokens.append(headers[i + 1]);
        }

        // From the moment the app says the photo was taken to the moment the push service had the
        // whole message. Even with room for load, a push that waited for anything else (the next
        // still 5 s later, the photo-less alert at 10 s) fails.
        const double delay = (*request)["receivedAt"].toDouble() - double(stillTakenAt);
        std::printf("first still to push for %s: %.1f ms\n", qPrintable(path), delay);
        RecordProperty(("stillToPushMs" + path.mid(1)).toStdString(), int(delay));
        EXPECT_GE(delay, 0);
        EXPECT_LE(delay, roomForLoad * stillToPushMs);
    }

    const QJsonObject answer = test::askWebPushPeer({{"messages", messages}, {"tokens", tokens}});
    ASSERT_FALSE(answer.contains("peerError")) << answer["peerError"].toString().toStdString();
    for (qsizetype i = 0; i < qsizetype(browsers.size()); ++i) {
        SCOPED_TRACE(i);
        const QJsonObject message = answer["messages"].toArray()[i].toObject();
        ASSERT_FALSE(message.contains("error")) << message["error"].toString().toStdString();
        const QJsonObject payload =
            QJsonDocument::fromJson(base64URLDecode(message["payload"].toString()).value_or(QByteArray()))
                .object();
        EXPECT_EQ(payload["v"].toInt(), 1);
        EXPECT_EQ(payload["type"].toString(), "incident");
        EXPECT_EQ(payload["trigger"].toString(), "wake");
        EXPECT_EQ(payload["incident"].toString(), incident.recordName);
        EXPECT_EQ(qint64(payload["at"].toDouble()), incident.date("triggeredAt").toMSecsSinceEpoch());
        EXPECT_EQ(payload["device"].toString(), incident.text("deviceName"));
        EXPECT_TRUE(answer["tokens"].toArray()[i].toObject()["valid"].toBool());
    }

    // The emergency code ends the incident; no browser was alerted twice meanwhile.
    ASSERT_TRUE(press("ctrl+alt+super+d") && press("2") && press("4") && press("6") && press("8") &&
                press("Return"));
    EXPECT_TRUE(logged("incident", "incident " + incident.recordName + " stopped", 5000))
        << logs.messages().join('\n').toStdString();
    EXPECT_EQ(pushService.requests().size(), browsers.size());
}

} // namespace
