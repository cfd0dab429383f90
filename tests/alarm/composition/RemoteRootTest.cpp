/*
 * Tests that the remote composition trusts the owner's WebDAV server and push services only
 * through the system trust store. In the parent, where SystemTrustStore::inCopy() is false, each
 * test starts its servers, reruns itself in a child and passes the servers' URLs under names. Once
 * the child has finished, the parent checks what reached each server. The child reads the URLs
 * back by name and makes the calls. A third test checks that closing RemoteRoot ends an alert
 * stuck in a stalled TLS handshake.
 */
#include "alarm/composition/RemoteRoot.h"
#include "platform/BuildConfig.h"
#include "support/AwaitTask.h"
#include "support/FakeServices.h"
#include "support/FileTree.h"
#include "support/LogCapture.h"
#include "support/LoopbackPushService.h"
#include "support/StallingPushService.h"
#include "support/SystemTrustStore.h"
#include "support/TestSecretService.h"
#include "support/TestWebDavServer.h"

#include <QTest>
#include <gtest/gtest.h>

using namespace vellomar;
using test::SystemTrustStore;

namespace {

// The trust the application has in production: the remote composition is handed no authority,
// and the test's authority is known only to the system's store. Each test runs its clients in a
// child that sees the store with that authority added, and a second server whose authority the
// store lacks shows that nothing else is trusted.

const QString password = QStringLiteral("app password");

// Saves a record through the application's own composition, its settings pointing at `server`
// the way the README tells the owner to.
platform::CloudResult<std::vector<platform::CloudRecordSaveResult>>
saveThroughTheComposition(const QString& server)
{
    // The fake cloud database is dropped, so RemoteRoot makes its own from the cloudServer and
    // cloudAccount defaults set below; the other services stay fakes.
    test::FakeServices fakes;
    fakes.services.cloudDatabase.reset();
    fakes.defaults().setString(QStringLiteral("cloudServer"), server);
    fakes.defaults().setString(QStringLiteral("cloudAccount"), QStringLiteral("owner"));
    RemoteRoot remote(fakes.services);
    // A record of type "Incident" named INCIDENT-1; on the owner's server it turns up as
    // INCIDENT-1.json, which the parent checks.
    platform::CloudRecord record(QStringLiteral("Incident"), QStringLiteral("INCIDENT-1"));
    record.setValue(QStringLiteral("triggerType"), QStringLiteral("power"));
    // awaitTask runs the save coroutine to its end and returns its result.
    return test::awaitTask(remote.cloudDatabase().saveRecords({record}));
}

TEST(RemoteRootTest, theOwnersWebDavServerIsTrustedThroughTheSystemStoreAndNoOtherIs)
{
    if (!SystemTrustStore::inCopy()) {
        // Both servers use the same account and password, so only trust tells them apart.
        const test::TestWebDavServer owners{"owner", password};
        const test::TestWebDavServer stranger{"owner", password};
        ASSERT_TRUE(owners.isRunning()) << owners.errorLog().toStdString();
        ASSERT_TRUE(stranger.isRunning()) << stranger.errorLog().toStdString();
        // This is true when the child's run passed. The name-to-URL pairs are what the child reads
        // back with SystemTrustStore::value.
        EXPECT_TRUE(SystemTrustStore::runCurrentTestTrusting(
            owners.caCertificates(),
            {{"owners", owners.url().toString()}, {"stranger", stranger.url().toString()}}));
        // These checks run after the child has ended, on the folders the servers wrote to: one
        // file for the owner's server and none for the stranger's.
        EXPECT_EQ(test::entriesBelow(owners.collectionFolder()), QStringList{"INCIDENT-1.json"});
        EXPECT_EQ(test::entriesBelow(stranger.collectionFolder()), QStringList());
        // The parent returns here, so the code below runs only in the child.
        return;
    }

    test::TestSecretService& secrets = test::TestSecretService::shared();
    // The composition reads the password from the secret service under the app id and account
    // "owner". The keyring must therefore be running and hold that password before any save.
    ASSERT_TRUE(secrets.startKeyring());
    ASSERT_TRUE(secrets.storePassword(build::appId, "owner", password));
    const auto saved = saveThroughTheComposition(SystemTrustStore::value("owners"));
    // The save can fail at two levels, for the whole call or for the single record, and each level
    // is checked separately.
    ASSERT_TRUE(saved.isOk()) << saved.error().description.toStdString();
    ASSERT_TRUE(saved.value()[0].saved()) << saved.value()[0].error->description.toStdString();

    const auto refused = saveThroughTheComposition(SystemTrustStore::value("stranger"));
    // A refused handshake may show up either as a failed call or as a failed record, and either
    // outcome passes.
    EXPECT_FALSE(refused.isOk() && refused.value()[0].saved());
}

TEST(RemoteRootTest, thePushServicesAreTrustedThroughTheSystemStoreAndNoOtherIs)
{
    if (!SystemTrustStore::inCopy()) {
        test::LoopbackPushService trusted;
        test::LoopbackPushService stranger;
        ASSERT_TRUE(trusted.isRunning() && stranger.isRunning())
            << "the loopback push service needs openssl and node";
        // The URL paths ask the loopback service to answer with status 201, and each path carries
        // a name that later shows in the logs.
        EXPECT_TRUE(SystemTrustStore::runCurrentTestTrusting(
            trusted.certificates(), {{"trusted", trusted.url("/status/201/trusted")},
                                     {"stranger", stranger.url("/status/201/stranger")}}));
        // waitForRequests gives the request time to arrive before the count is taken.
        EXPECT_TRUE(trusted.waitForRequests(1));
        EXPECT_EQ(trusted.requests().size(), 1u);
        EXPECT_TRUE(stranger.requests().empty());
        return;
    }

    test::LogCapture logs;
    test::FakeServices fakes;
    const test::TestBrowser browser{
        QByteArray::fromHex("0c5b9d7a1e4f3a2b8c6d5e4f3a2b1c0d9e8f7a6b5c4d3e2f1a0b9c8d7e6f5a41"),
        QByteArray::fromHex("0102030405060708090a0b0c0d0e0f10")};
    // One browser is subscribed to both push services, so a single alert goes to each of them.
    fakes.cloudDatabase().putRecord(
        test::browserListRecord({browser.subscription(SystemTrustStore::value("trusted"), "trusted"),
                                 browser.subscription(SystemTrustStore::value("stranger"), "stranger")}));
    RemoteRoot remote(fakes.services);
    const IncidentInfo incident{QStringLiteral("6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8"), TriggerKind::power,
                                QDateTime::currentDateTimeUtc(), QStringLiteral("laptop"), PowerStatus{}};

    QCoro::Task<> alerting = remote.uploader().alertWithoutPhoto(incident);
    // Both outcomes must be in the logs before the check: the trusted delivery and at least one
    // error.
    const auto delivered = [&logs] {
        return logs.messages("web-push").contains("browser alerted (trusted)") &&
               !logs.messages("web-push", platform::LogLevel::error).isEmpty();
    };
    ASSERT_TRUE(QTest::qWaitFor(delivered, 30000)) << logs.messages().join('\n').toStdString();
    const QStringList failures = logs.messages("web-push", platform::LogLevel::error);
    // Exactly one error is expected, the one from the stranger's service.
    ASSERT_EQ(failures.size(), 1) << failures.join('\n').toStdString();
    EXPECT_TRUE(failures[0].startsWith("browser alert failed: ")) << failures[0].toStdString();
}

// Quitting: an alert held up by a push service that stalls ends with the cloud's calls, at once.
TEST(RemoteRootTest, closingEndsTheAlertsUnderWay)
{
    // This server accepts the connection but stalls the TLS handshake, so the alert hangs.
    test::StallingPushService stalling(test::StallingPushService::Stall::inTlsHandshake);
    ASSERT_TRUE(stalling.isRunning());
    test::FakeServices fakes;
    const test::TestBrowser browser{
        QByteArray::fromHex("0c5b9d7a1e4f3a2b8c6d5e4f3a2b1c0d9e8f7a6b5c4d3e2f1a0b9c8d7e6f5a41"),
        QByteArray::fromHex("0102030405060708090a0b0c0d0e0f10")};
    fakes.cloudDatabase().putRecord(test::browserListRecord({browser.subscription(stalling.url("a"), "a")}));
    // Its certificates are handed in as the authority, so the alert is held by the stall rather
    // than by a trust failure.
    RemoteRoot remote(fakes.services, {stalling.certificates()});
    const IncidentInfo incident{QStringLiteral("6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8"), TriggerKind::power,
                                QDateTime::currentDateTimeUtc(), QStringLiteral("laptop"), PowerStatus{}};

    QCoro::Task<> alerting = remote.uploader().alertWithoutPhoto(incident);
    ASSERT_TRUE(QTest::qWaitFor([&] { return stalling.connectionsAccepted() == 1; }, 10000));
    // The short wait after the accept lets the client get into its handshake, at which point the
    // alert counts as a call under way.
    QTest::qWait(50);
    ASSERT_TRUE(remote.hasCallsUnderWay());

    // close must end the calls under way. The two waits show the count of calls dropping to none
    // and the alert's task finishing.
    remote.close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !remote.hasCallsUnderWay(); }, 10000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return alerting.isReady(); }, 10000));
}

} // namespace
