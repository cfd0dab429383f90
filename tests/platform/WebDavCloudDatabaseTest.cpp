#include "platform/linux/cloud/WebDavCloudDatabase.h"
#include "platform/BuildConfig.h"
#include "platform/linux/http/CurlHttpClient.h"
#include "remote/CloudKitUploader.h"
#include "remote/RemoteDisarm.h"
#include "support/AwaitTask.h"
#include "support/CloudDatabaseTeardown.h"
#include "support/FileHazards.h"
#include "support/FileTree.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/MisbehavingWebDavServer.h"
#include "support/ScopedEnvironment.h"
#include "support/StallingProxy.h"
#include "support/TestSecretService.h"
#include "support/TestWebDavServer.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <ctime>
#include <functional>
#include <gtest/gtest.h>
#include <optional>

using namespace vellomar;
using platform::CloudAccountStatus;
using platform::CloudErrorCode;
using platform::CloudRecord;
using platform::CurlHttpClient;
using platform::WebDavCloudDatabase;
using test::awaitTask;

namespace {

const QString password = QStringLiteral("app password");

CloudRecord incident()
{
    CloudRecord record("Incident", "INCIDENT-1");
    record.setValue("triggerType", QString("input"));
    return record;
}

// The owner's password in the Secret Service, and databases on `Server` as the owner.
template <typename Server> class WebDavTest : public ::testing::Test {
protected:
    WebDavTest()
    {
        EXPECT_TRUE(secrets.startKeyring());
        EXPECT_TRUE(secrets.storePassword(build::appId, "owner", password));
        std::string why;
        if constexpr (requires { server.errorLog(); })
            why = server.errorLog().toStdString();
        EXPECT_TRUE(server.isRunning()) << why;
    }

    test::ClosingPtr<WebDavCloudDatabase> database(const QUrl& collection, const QString& account = "owner")
    {
        QList<QSslCertificate> trusted;
        if constexpr (requires { server.caCertificates(); })
            trusted = server.caCertificates();
        return test::ClosingPtr<WebDavCloudDatabase>(new WebDavCloudDatabase(
            WebDavCloudDatabase::Configuration{collection, account, build::appId, cache.path(), trusted},
            clock));
    }

    test::LogCapture logs;
    test::TestSecretService& secrets = test::TestSecretService::shared();
    Server server{"owner", password};
    QTemporaryDir cache;
    test::ManualClock clock;
};

// Apache mod_dav over TLS.
using WebDavCloudDatabaseTest = WebDavTest<test::TestWebDavServer>;

TEST_F(WebDavCloudDatabaseTest, whatTheServerAnswersForTheWholeCallBecomesTheCodesCallersRetryOn)
{
    ASSERT_TRUE(secrets.storePassword(build::appId, "stranger", "guessed"));
    const struct {
        QString collection;
        QString account;
        CloudErrorCode code;
        std::optional<double> retryAfter;
    } cases[] = {
        {"busy/", "owner", CloudErrorCode::serviceUnavailable, 7},                       // 503, Retry-After 7
        {"failing/", "owner", CloudErrorCode::serviceUnavailable, std::nullopt},         // 500
        {"bad-gateway/", "owner", CloudErrorCode::serviceUnavailable, std::nullopt},     // 502
        {"gateway-timeout/", "owner", CloudErrorCode::serviceUnavailable, std::nullopt}, // 504
        {"limited/", "owner", CloudErrorCode::requestRateLimited, 30},             // 429, Retry-After 30
        {"vellomar/", "stranger", CloudErrorCode::notAuthenticated, std::nullopt}, // 401
    };
    for (const auto& [collection, account, code, retryAfter] : cases) {
        SCOPED_TRACE(collection.toStdString() + " as " + account.toStdString());
        const auto cloud = database(server.url(collection), account);
        const auto saved = awaitTask(cloud->saveRecords({incident()}));
        ASSERT_FALSE(saved.isOk());
        EXPECT_EQ(saved.error().code, code);
        EXPECT_EQ(saved.error().retryAfterSeconds, retryAfter);
        EXPECT_EQ(awaitTask(cloud->fetchRecord("disarm-request")).error().code, code);
        EXPECT_EQ(awaitTask(cloud->deleteRecord("disarm-request"))->code, code);
    }
    EXPECT_EQ(test::entriesBelow(server.collectionFolder()), QStringList());
}

TEST_F(WebDavCloudDatabaseTest, aRefusedPasswordIsReadAgainFromTheSecretServiceAndNeverLogged)
{
    ASSERT_TRUE(secrets.storePassword(build::appId, "owner", "an old password"));
    const auto cloud = database(server.url());
    const auto refused = awaitTask(cloud->saveRecords({incident()}));
    ASSERT_FALSE(refused.isOk());
    EXPECT_EQ(refused.error().code, CloudErrorCode::notAuthenticated);

    ASSERT_TRUE(secrets.storePassword(build::appId, "owner", password));
    const auto saved = awaitTask(cloud->saveRecords({incident()}));
    ASSERT_TRUE(saved.isOk()) << saved.error().description.toStdString();
    EXPECT_TRUE(saved.value()[0].saved());
    for (const QString& message : logs.messages())
        EXPECT_FALSE(message.contains("password")) << message.toStdString();
}

TEST_F(WebDavCloudDatabaseTest, aRecordTheServerWillNotStoreFailsAloneWithTheServersStatus)
{
    // Apache answers 409 Conflict to a file put into a collection that does not exist.
    const auto cloud = database(server.url("no-such-collection/"));
    const auto saved = awaitTask(cloud->saveRecords({incident()}));
    ASSERT_TRUE(saved.isOk()) << saved.error().description.toStdString();
    ASSERT_TRUE(saved.value()[0].error);
    EXPECT_EQ(saved.value()[0].error->code, CloudErrorCode::internalError);
    EXPECT_TRUE(saved.value()[0].error->description.contains("409"))
        << saved.value()[0].error->description.toStdString();
}

TEST_F(WebDavCloudDatabaseTest, aRecordFileLargerThanARecordIsRefusedWhileItArrives)
{
    QFile huge(server.collectionFolder() + "/INCIDENT-1.json");
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    ASSERT_TRUE(huge.resize(5 * 1024 * 1024));
    huge.close();

    const auto fetched = awaitTask(database(server.url())->fetchRecord("INCIDENT-1"));
    ASSERT_FALSE(fetched.isOk());
    EXPECT_EQ(fetched.error().code, CloudErrorCode::internalError);
    EXPECT_TRUE(fetched.error().description.contains("longer than 4194304"))
        << fetched.error().description.toStdString();
}

TEST_F(WebDavCloudDatabaseTest, aLockedRecordIsABusyZone)
{
    ASSERT_EQ(server.send("LOCK", "vellomar/INCIDENT-1.json",
                          R"(<?xml version="1.0"?><D:lockinfo xmlns:D="DAV:"><D:lockscope><D:exclusive/>)"
                          R"(</D:lockscope><D:locktype><D:write/></D:locktype></D:lockinfo>)"),
              200);

    const auto saved = awaitTask(database(server.url())->saveRecords({incident()}));
    ASSERT_FALSE(saved.isOk());
    EXPECT_EQ(saved.error().code, CloudErrorCode::zoneBusy);
}

TEST_F(WebDavCloudDatabaseTest, offlineTheAccountIsStillAvailableAndCallsFailWithNetworkCodes)
{
    const auto cloud = database(server.url());
    server.stop();
    EXPECT_EQ(awaitTask(cloud->accountStatus()).value(), CloudAccountStatus::available);
    const auto saved = awaitTask(cloud->saveRecords({incident()}));
    ASSERT_FALSE(saved.isOk());
    EXPECT_TRUE(saved.error().code == CloudErrorCode::networkUnavailable ||
                saved.error().code == CloudErrorCode::networkFailure)
        << saved.error().rawCode();
    EXPECT_EQ(awaitTask(cloud->fetchRecord("disarm-request")).error().code, saved.error().code);
}

TEST_F(WebDavCloudDatabaseTest, aServerThatStopsAnsweringTimesOutOnTheClock)
{
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    const auto cloud = database(QUrl(QString("https://localhost:%1/vellomar/").arg(silent.serverPort())));
    auto fetch = cloud->fetchRecord("disarm-request");
    ASSERT_TRUE(QTest::qWaitFor([&] { return silent.hasPendingConnections(); }, 10000));
    clock.advance(29);
    QTest::qWait(50);
    EXPECT_FALSE(fetch.isReady());
    clock.advance(1);
    const auto fetched = awaitTask(std::move(fetch));
    ASSERT_FALSE(fetched.isOk());
    EXPECT_EQ(fetched.error().code, CloudErrorCode::networkFailure);
}

// A garbled answer and a handshake that the server ends are the network failing: the uploader
// tries such a save again.
TEST_F(WebDavCloudDatabaseTest, aGarbledAnswerOrAnEndedHandshakeIsANetworkFailure)
{
    const struct {
        const char* name;
        QString scheme;
        QByteArray answer;
    } cases[] = {
        {"garbled answer", "http", "junk\r\n"},
        {"handshake ended by the server", "https", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTcpServer broken;
        ASSERT_TRUE(broken.listen(QHostAddress::LocalHost));
        QObject::connect(&broken, &QTcpServer::newConnection, [&broken, answer = c.answer] {
            QTcpSocket* socket = broken.nextPendingConnection();
            QObject::connect(socket, &QIODevice::readyRead, socket, [socket, answer] {
                socket->readAll();
                socket->write(answer);
                socket->disconnectFromHost();
            });
        });
        const auto cloud =
            database(QUrl(QString("%1://127.0.0.1:%2/vellomar/").arg(c.scheme).arg(broken.serverPort())));
        const auto saved = awaitTask(cloud->saveRecords({incident()}));
        ASSERT_FALSE(saved.isOk());
        EXPECT_EQ(saved.error().code, CloudErrorCode::networkFailure)
            << saved.error().description.toStdString();
    }
}

TEST_F(WebDavCloudDatabaseTest, theAccountStatusComesFromTheConfigurationAndTheSecretService)
{
    EXPECT_EQ(awaitTask(database(server.url())->accountStatus()).value(), CloudAccountStatus::available);
    EXPECT_EQ(awaitTask(database(server.url(), "never-stored")->accountStatus()).value(),
              CloudAccountStatus::noAccount);
    EXPECT_EQ(awaitTask(database(server.url(), "")->accountStatus()).value(), CloudAccountStatus::noAccount);

    const auto cloud = database(server.url());
    secrets.stopKeyring();
    EXPECT_EQ(awaitTask(cloud->accountStatus()).value(), CloudAccountStatus::couldNotDetermine);
    EXPECT_EQ(awaitTask(cloud->saveRecords({incident()})).error().code, CloudErrorCode::notAuthenticated);
    // A keyring that comes back is found again.
    ASSERT_TRUE(secrets.startKeyring());
    EXPECT_EQ(awaitTask(cloud->accountStatus()).value(), CloudAccountStatus::available);
}

TEST_F(WebDavCloudDatabaseTest, plainHttpIsRefusedUnlessTheServerIsOnThisMachine)
{
    const struct {
        QString url;
        bool usable;
    } cases[] = {
        {"https://dav.example/vellomar/", true},
        {"https://cloud.example/remote.php/dav/files/owner/Vellomar", true},
        {"http://localhost:8080/dav/", true},
        {"http://127.0.0.1/dav/", true},
        {"http://[::1]/dav/", true},
        {"http://dav.example/vellomar/", false},
        {"http://192.168.1.20/dav/", false},
        {"ftp://dav.example/vellomar/", false},
        {"https://owner:secret@dav.example/vellomar/", false},
        {"dav.example/vellomar", false},
    };
    for (const auto& [url, usable] : cases)
        EXPECT_EQ(!WebDavCloudDatabase::refusalOf(QUrl(url, QUrl::StrictMode)), usable) << url.toStdString();

    const auto cloud = database(QUrl("http://dav.example/vellomar/"));
    EXPECT_EQ(awaitTask(cloud->accountStatus()).value(), CloudAccountStatus::noAccount);
    EXPECT_EQ(awaitTask(cloud->saveRecords({incident()})).error().code, CloudErrorCode::notAuthenticated);
    EXPECT_EQ(logs.messages("app", platform::LogLevel::error),
              QStringList({"cloud server refused: the cloud server must be an https URL"}));
}

// A record put onto the server by another client, naming `assets` files of `bytes` each under
// the keys "a0", "a1"...
void putRecordWithAssets(const QString& collection, const QString& name, int assets, qint64 bytes)
{
    QByteArray values = R"([{"key": "requestedAt", "type": "date", "value": "2026-01-01T12:00:00Z"})";
    QDir().mkpath(collection + "/" + name + ".assets");
    for (int i = 0; i < assets; ++i) {
        values +=
            QStringLiteral(R"(, {"key": "a%1", "type": "asset", "value": {"file": "%2.assets/a%1.jpg"}})")
                .arg(i)
                .arg(name)
                .toUtf8();
        ASSERT_TRUE(test::writeFile(QStringLiteral("%1/%2.assets/a%3.jpg").arg(collection, name).arg(i),
                                    QByteArray(bytes, 'x')));
    }
    ASSERT_TRUE(test::writeFile(collection + "/" + name + ".json", R"({"values": )" + values + "]}"));
}

qint64 bytesBelow(const QString& folder)
{
    qint64 bytes = 0;
    for (const QString& entry : test::entriesBelow(folder))
        bytes += QFileInfo(folder + "/" + entry).isFile() ? QFileInfo(folder + "/" + entry).size() : 0;
    return bytes;
}

TEST_F(WebDavCloudDatabaseTest, aFetchDownloadsNoAssetOfAKeyItDoesNotName)
{
    // A hostile server's disarm request, heavy with photos.
    putRecordWithAssets(server.collectionFolder(), "disarm-request", 20, 1024 * 1024);
    const auto cloud = database(server.url());
    const auto fetched =
        awaitTask(cloud->fetchRecord("disarm-request", QStringList{"requestedAt", "elsewhere"}));
    ASSERT_TRUE(fetched.isOk()) << fetched.error().description.toStdString();
    EXPECT_EQ(fetched.value().keys(), QStringList{"requestedAt"});
    EXPECT_EQ(test::entriesBelow(cache.path()), QStringList());
}

TEST_F(WebDavCloudDatabaseTest, whatAFetchDownloadsIsBoundedPerRecordAndInTheWholeCache)
{
    constexpr qint64 kilobyte = 1024;
    const WebDavCloudDatabase::AssetLimits limits{3, 300 * kilobyte, 500 * kilobyte};
    WebDavCloudDatabase cloud(
        {server.url(), "owner", build::appId, cache.path(), server.caCertificates(), 30, limits}, clock);
    const struct {
        QString name;
        int assets;
        qint64 bytes;
        bool fetched;
    } cases[] = {
        {"too-many", 4, 1, false},
        {"first", 2, 100 * kilobyte, true},           // 200 KB in the cache
        {"too-large", 2, 200 * kilobyte, false},      // 400 KB for one record
        {"fills-the-cache", 2, 150 * kilobyte, true}, // 500 KB in the cache
        {"beyond-the-cache", 1, 10 * kilobyte, false},
    };
    for (const auto& [name, assets, bytes, fetched] : cases) {
        SCOPED_TRACE(name.toStdString());
        putRecordWithAssets(server.collectionFolder(), name, assets, bytes);
        const auto answer = awaitTask(cloud.fetchRecord(name));
        EXPECT_EQ(answer.isOk(), fetched);
        EXPECT_EQ(QFileInfo::exists(cache.filePath(name + ".assets")), fetched);
        EXPECT_LE(bytesBelow(cache.path()), limits.bytesInCache);
    }
}

TEST_F(WebDavCloudDatabaseTest, aFailedAssetDownloadFailsTheFetchWithTheServersCode)
{
    putRecordWithAssets(server.collectionFolder(), "EVIDENCE-1", 1, 4);
    // The server may not read the photo: it answers 403.
    ASSERT_TRUE(QFile::setPermissions(server.collectionFolder() + "/EVIDENCE-1.assets/a0.jpg", {}));
    const auto fetched = awaitTask(database(server.url())->fetchRecord("EVIDENCE-1"));
    ASSERT_FALSE(fetched.isOk());
    EXPECT_EQ(fetched.error().code, CloudErrorCode::notAuthenticated)
        << fetched.error().description.toStdString();
    EXPECT_EQ(test::entriesBelow(cache.path()), QStringList());
}

TEST_F(WebDavCloudDatabaseTest, theCacheKeepsOnlyWhatTheRecordsNameNow)
{
    QTemporaryDir staging;
    ASSERT_TRUE(test::writeFile(staging.filePath("photo.jpg"), "jpeg"));
    const auto cloud = database(server.url());
    const auto saveAndFetch = [&](const QStringList& assetKeys, std::optional<QStringList> desiredKeys) {
        CloudRecord record("Evidence", "EVIDENCE-1");
        for (const QString& key : assetKeys)
            record.setValue(key, platform::CloudAsset{staging.filePath("photo.jpg")});
        EXPECT_TRUE(awaitTask(cloud->saveRecords({record})).isOk());
        EXPECT_TRUE(awaitTask(cloud->fetchRecord("EVIDENCE-1", desiredKeys)).isOk());
        return test::entriesBelow(cache.path());
    };
    EXPECT_EQ(
        saveAndFetch({"still", "crop"}, std::nullopt),
        (QStringList{"EVIDENCE-1.assets", "EVIDENCE-1.assets/crop.jpg", "EVIDENCE-1.assets/still.jpg"}));
    EXPECT_EQ(saveAndFetch({"still"}, std::nullopt),
              (QStringList{"EVIDENCE-1.assets", "EVIDENCE-1.assets/still.jpg"}));
    EXPECT_EQ(saveAndFetch({"still"}, QStringList{"kind"}), QStringList());
    EXPECT_EQ(saveAndFetch({"still"}, std::nullopt).size(), 2);
    EXPECT_FALSE(awaitTask(cloud->deleteRecord("EVIDENCE-1")));
    EXPECT_EQ(test::entriesBelow(cache.path()), QStringList());

    // Deleted by another client: gone from the cache at the next fetch.
    EXPECT_EQ(saveAndFetch({"still"}, std::nullopt).size(), 2);
    ASSERT_EQ(server.send("DELETE", "vellomar/EVIDENCE-1.json"), 204);
    EXPECT_EQ(awaitTask(cloud->fetchRecord("EVIDENCE-1")).error().code, CloudErrorCode::unknownItem);
    EXPECT_EQ(test::entriesBelow(cache.path()), QStringList());

    // What an earlier run left is gone when the next one starts.
    EXPECT_EQ(saveAndFetch({"still"}, std::nullopt).size(), 2);
    database(server.url());
    EXPECT_EQ(test::entriesBelow(cache.path()), QStringList());
}

TEST_F(WebDavCloudDatabaseTest, aLinkAtACacheFoldersNameIsKeptAsideNotWrittenThrough)
{
    QTemporaryDir elsewhere;
    const QString cacheFolder = cache.filePath("Cloud");
    ASSERT_TRUE(test::makeLink(elsewhere.path(), cacheFolder));
    WebDavCloudDatabase cloud({server.url(), "owner", build::appId, cacheFolder, server.caCertificates()},
                              clock);
    putRecordWithAssets(server.collectionFolder(), "EVIDENCE-1", 1, 4);

    ASSERT_TRUE(awaitTask(cloud.fetchRecord("EVIDENCE-1")).isOk());
    EXPECT_EQ(test::entryType(cacheFolder + ".corrupt"), "link");
    ASSERT_TRUE(QDir(cacheFolder + "/EVIDENCE-1.assets").removeRecursively());
    ASSERT_TRUE(test::makeLink(elsewhere.path(), cacheFolder + "/EVIDENCE-1.assets"));
    ASSERT_TRUE(awaitTask(cloud.fetchRecord("EVIDENCE-1")).isOk());
    EXPECT_EQ(test::entryType(cacheFolder + "/EVIDENCE-1.assets.corrupt"), "link");
    EXPECT_EQ(test::entryType(cacheFolder + "/EVIDENCE-1.assets/a0.jpg"), "file");
    EXPECT_EQ(test::entriesBelow(elsewhere.path()), QStringList());
    EXPECT_EQ(logs.messages("app", platform::LogLevel::error).size(), 2);
}

// Fetches that download nothing, and deletions, only ever remove; a link at the cache's name,
// which nothing has moved aside yet, must not lead them into the link's target.
TEST_F(WebDavCloudDatabaseTest, nothingIsRemovedThroughALinkAtTheCachesName)
{
    QTemporaryDir elsewhere;
    const QString cacheFolder = cache.filePath("Cloud");
    ASSERT_TRUE(test::makeLink(elsewhere.path(), cacheFolder));
    WebDavCloudDatabase cloud({server.url(), "owner", build::appId, cacheFolder, server.caCertificates()},
                              clock);
    putRecordWithAssets(server.collectionFolder(), "disarm-request", 0, 0);
    putRecordWithAssets(server.collectionFolder(), "EVIDENCE-1", 0, 0);
    const struct {
        const char* name;
        QString recordName;
        std::function<void()> removal;
    } cases[] = {
        {"a fetch of a record without assets", "disarm-request",
         [&] { EXPECT_TRUE(awaitTask(cloud.fetchRecord("disarm-request")).isOk()); }},
        {"a fetch of a missing record", "MISSING-1",
         [&] { EXPECT_FALSE(awaitTask(cloud.fetchRecord("MISSING-1")).isOk()); }},
        {"a deletion", "EVIDENCE-1", [&] { EXPECT_FALSE(awaitTask(cloud.deleteRecord("EVIDENCE-1"))); }},
    };
    for (const auto& [name, recordName, removal] : cases) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(test::fillFolder(elsewhere.filePath(recordName + ".assets"), 1));
        removal();
        EXPECT_EQ(test::entriesBelow(elsewhere.filePath(recordName + ".assets")), QStringList{"0.jpg"});
        EXPECT_EQ(test::entryType(cacheFolder), "link");
    }
}

// Apache over TLS with a certificate for dav.vellomar.test, a name that resolves nowhere: only a
// proxy reaches it.
class NamedTestWebDavServer : public test::TestWebDavServer {
public:
    NamedTestWebDavServer(const QString& account, const QString& password)
        : TestWebDavServer(account, password, Scheme::https, {"dav.vellomar.test"})
    {
    }
};
using WebDavThroughAProxyTest = WebDavTest<NamedTestWebDavServer>;

// A server that misbehaves on request, plain HTTP on loopback.
class WebDavMisbehavingServerTest : public WebDavTest<test::MisbehavingWebDavServer> {
protected:
    // A record as another client puts it on the server: `requestedAt` holding `value` of `type`.
    void putDisarmRequest(const QByteArray& type, const QByteArray& value)
    {
        server.putFile("vellomar/disarm-request.json", R"({"values": [{"key": "requestedAt", "type": ")" +
                                                           type + R"(", "value": )" + value + "}]}");
    }
};

// Sets the process's local time zone for the life of the object.
class LocalTimeZone {
public:
    explicit LocalTimeZone(const QByteArray& zone)
    {
        m_zone.emplace(std::map<QByteArray, QByteArray>{{"TZ", zone}});
        tzset();
    }
    ~LocalTimeZone()
    {
        m_zone.reset();
        tzset();
    }

private:
    std::optional<test::ScopedEnvironment> m_zone;
};

TEST_F(WebDavMisbehavingServerTest, aServersRetryAfterCountsForAMinuteAtMost)
{
    // An HTTP date is in UTC whatever the local zone: here an hour ahead of it, with the
    // clocks going forward at 2 in the morning of the last Sunday of March.
    const LocalTimeZone centralEurope("CET-1CEST,M3.5.0,M10.5.0/3");
    const struct {
        QByteArray retryAfter;
        double seconds;
    } cases[] = {
        {"99999999999", 60},
        {"Fri, 31 Dec 9999 23:59:59 GMT", 60},
        {"Thu, 01 Jan 2026 12:00:20 GMT", 20}, // the fake clock's now, and 20 s
        {"Sun, 29 Mar 2026 02:30:00 GMT", 60}, // an hour that local time skips
    };
    const auto cloud = database(server.url());
    for (const auto& [retryAfter, seconds] : cases) {
        SCOPED_TRACE(retryAfter.toStdString());
        server.answerUnavailable({"PUT", {}, 1}, retryAfter);
        const auto saved = awaitTask(cloud->saveRecords({incident()}));
        ASSERT_FALSE(saved.isOk());
        EXPECT_EQ(saved.error().code, CloudErrorCode::serviceUnavailable);
        EXPECT_EQ(saved.error().retryAfterSeconds, seconds);
    }
}

TEST_F(WebDavMisbehavingServerTest, aSaveParkedByAHugeRetryAfterReachesTheServerAMinuteLater)
{
    server.answerUnavailable({"PUT", {}, 1}, "99999999999");
    const auto cloud = database(server.url());
    CloudKitUploader uploader(*cloud, clock, nullptr);
    auto saving = uploader.save({incident()});
    // Parked once the answer is in and its delay taken.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !logs.messages("upload").filter("retrying in").isEmpty(); }, 10000));
    EXPECT_EQ(server.requestCount("PUT"), 1);
    clock.advance(59.9);
    QTest::qWait(20);
    EXPECT_EQ(server.requestCount("PUT"), 1);

    clock.advance(0.1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return saving.isReady(); }, 10000));
    EXPECT_EQ(awaitTask(std::move(saving)), QSet<QString>{"INCIDENT-1"});
    EXPECT_TRUE(server.file("vellomar/INCIDENT-1.json"));
}

TEST_F(WebDavMisbehavingServerTest, aNamedKeyThatHoldsAFileIsRefusedAndNothingIsDownloaded)
{
    putDisarmRequest("asset", R"({"file": "disarm-request.assets/big.jpg"})");
    server.putFile("vellomar/disarm-request.assets/big.jpg", QByteArray(1024 * 1024, 'j'));
    const auto cloud = database(server.url());
    // A full fetch downloads the file, as the contract says; a fetch that names it forgets it.
    ASSERT_TRUE(awaitTask(cloud->fetchRecord("disarm-request")).isOk());
    ASSERT_EQ(server.requestCount("GET", "big.jpg"), 1);

    const auto fetched = awaitTask(cloud->fetchRecord("disarm-request", QStringList{"requestedAt"}));
    ASSERT_FALSE(fetched.isOk());
    EXPECT_EQ(fetched.error().code, CloudErrorCode::invalidArguments);
    EXPECT_EQ(server.requestCount("GET", "big.jpg"), 1);
    EXPECT_EQ(test::entriesBelow(cache.path()), QStringList());
}

TEST_F(WebDavMisbehavingServerTest, staleAssetRemovalLooksAtNoMoreThanARecordHoldsAndNeverHoldsUpTheSave)
{
    QTemporaryDir staging;
    ASSERT_TRUE(test::writeFile(staging.filePath("photo.jpg"), "jpeg"));
    CloudRecord evidence("Evidence", "EVIDENCE-1");
    evidence.setValue("asset", platform::CloudAsset{staging.filePath("photo.jpg")});
    server.putFile("vellomar/EVIDENCE-1.assets/asset.jpg", "an earlier photo");
    server.stall({"PROPFIND", {}, 1});
    server.listExtraMembers({"PROPFIND", {}, {}}, 5000);
    const auto cloud = database(server.url());

    // The listing never comes, and the save has answered all the same.
    auto saving = cloud->saveRecords({evidence});
    ASSERT_TRUE(QTest::qWaitFor([&] { return saving.isReady(); }, 10000));
    const auto first = awaitTask(std::move(saving));
    ASSERT_TRUE(first.isOk()) << first.error().description.toStdString();
    EXPECT_TRUE(first.value()[0].saved());
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requestCount("PROPFIND") == 1; }, 10000));

    // Thousands listed: the kept photo is set apart, and the first 8 others are removed.
    ASSERT_TRUE(awaitTask(cloud->saveRecords({evidence})).isOk());
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requestCount("DELETE") == 8; }, 10000));
    QTest::qWait(100);
    EXPECT_EQ(server.requestCount("DELETE"), 8);
    EXPECT_EQ(server.requestCount("DELETE", "asset.jpg"), 0);
    EXPECT_EQ(logs.messages("app", platform::LogLevel::notice),
              QStringList{"stale asset listing of EVIDENCE-1 holds 5001 members: removing only the first 8"});
}

TEST_F(WebDavMisbehavingServerTest, aPhoneRequestAfterAStalledCheckStillDisarmsWithinAMinuteAndAHalf)
{
    // The first check's answer never completes: a byte every 20 ms, of a megabyte.
    server.trickle({"GET", "disarm-request", 1}, std::chrono::milliseconds(20),
                   test::MisbehavingWebDavServer::Answer{200, {}, QByteArray(1024 * 1024, ' ')});
    const auto cloud = database(server.url());
    RemoteDisarm poller(*cloud, clock);
    double disarmedAfter = 0;
    double elapsed = 0;
    poller.start([&] { disarmedAfter = elapsed; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requestCount("GET", "disarm-request") == 1; }, 10000));
    clock.advance(1);
    elapsed += 1;
    putDisarmRequest("date", '"' + clock.now().toString(Qt::ISODateWithMs).toUtf8() + '"');

    // Two seconds of the fake clock at a time, while the trickle keeps the check alive.
    while (disarmedAfter == 0 && elapsed < 90) {
        QTest::qWait(50);
        clock.advance(2);
        elapsed += 2;
    }
    QTest::qWait(50);
    // The trickled check ends when nothing whole arrives for the transfer timeout, or at its
    // deadline; the next one finds the request.
    EXPECT_GE(disarmedAfter, WebDavCloudDatabase::Configuration{}.transferTimeoutSeconds);
    EXPECT_LE(disarmedAfter, 90);
    EXPECT_EQ(server.requestCount("GET", "disarm-request"), 2);
}

// A disarm check answered with padding (a body byte behind every 60 KB chunk line) or with
// informational answers for ever ends at its deadline, and its connection with it; once the
// padding stops, the phone's request disarms at the next check.
TEST_F(WebDavMisbehavingServerTest, anEndlessCheckEndsAtItsDeadlineAndTheNextOneFindsTheRequest)
{
    using namespace std::chrono_literals;
    const std::function<void()> faults[] = {
        [this] {
            server.pad({"GET", "disarm-request", {}});
        },
        [this] {
            server.continueForever({"GET", "disarm-request", {}}, 10ms);
        },
    };
    for (const auto& fault : faults) {
        fault();
        const auto cloud = database(server.url());
        const int checksBefore = server.requestCount("GET", "disarm-request");
        RemoteDisarm poller(*cloud, clock);
        double elapsed = 0;
        std::optional<double> disarmedAt;
        poller.start([&] { disarmedAt = elapsed; });
        const auto runUntil = [&](const std::function<bool()>& done, double most) {
            for (; !done() && elapsed < most; elapsed += 1) {
                QTest::qWait(20);
                clock.advance(1);
            }
            return done();
        };
        const auto checks = [&] { return server.requestCount("GET", "disarm-request") - checksBefore; };
        ASSERT_TRUE(QTest::qWaitFor([&] { return checks() == 1; }, 10000));

        // The first check ends by its deadline, the second follows.
        ASSERT_TRUE(runUntil([&] { return checks() == 2; }, 120));
        EXPECT_GE(elapsed, CurlHttpClient::deadlineAllowanceSeconds);
        EXPECT_LE(server.connections().open, 1);

        // The server behaves again, and the phone asks.
        server.clearFaults();
        putDisarmRequest("date", '"' + clock.now().toString(Qt::ISODateWithMs).toUtf8() + '"');
        const double stoppedAt = elapsed;
        ASSERT_TRUE(runUntil([&] { return disarmedAt.has_value(); }, stoppedAt + 120));
        EXPECT_LE(*disarmedAt - stoppedAt, 75);
        server.clearFaults();
    }
}

// Every upload stalls, as a server that takes the photos and never answers: the phone's request
// is read, and removed, on connections of its own.
TEST_F(WebDavMisbehavingServerTest, withEveryUploadStalledAPhoneRequestDisarmsWithinFifteenSeconds)
{
    server.stall({"PUT", {}, {}});
    const auto cloud = database(server.url());
    CloudKitUploader uploader(*cloud, clock, nullptr);
    RemoteDisarm poller(*cloud, clock);
    double elapsed = 0;
    std::optional<double> disarmedAt;
    poller.start([&] { disarmedAt = elapsed; });
    const auto runFor = [&](double seconds) {
        for (; seconds > 0; seconds -= 1) {
            QTest::qWait(10);
            clock.advance(1);
            elapsed += 1;
        }
    };
    // A still every 5 s, each saved as its own record.
    std::vector<QCoro::Task<QSet<QString>>> saves;
    for (int still = 0; still < 8; ++still) {
        CloudRecord evidence("Evidence", QString("EVIDENCE-%1").arg(still));
        evidence.setValue("capturedAt", clock.now());
        saves.push_back(uploader.save({evidence}));
        runFor(5);
    }
    ASSERT_GE(server.requestCount("PUT"), CurlHttpClient::transfersPerOrigin);

    putDisarmRequest("date", '"' + clock.now().toString(Qt::ISODateWithMs).toUtf8() + '"');
    const double putAt = elapsed;
    while (!disarmedAt && elapsed < putAt + 60)
        runFor(1);
    ASSERT_TRUE(disarmedAt);
    EXPECT_LE(*disarmedAt - putAt, 15);
    EXPECT_FALSE(server.file("vellomar/disarm-request.json"));
    // The owner's promise: 4 uploads, and 2 connections for small reads beside them.
    EXPECT_LE(server.connections().mostOpen, 6);
}

// Removing the phone's request is part of disarming: a server that takes the DELETE and never
// answers holds the disarm for a few seconds at most.
TEST_F(WebDavMisbehavingServerTest, aDeleteThatIsNeverAnsweredHoldsTheDisarmAFewSecondsAtMost)
{
    server.stall({"DELETE", {}, {}});
    const auto cloud = database(server.url());
    RemoteDisarm poller(*cloud, clock);
    double elapsed = 0;
    std::optional<double> readAt;
    std::optional<double> disarmedAt;
    poller.start([&] { disarmedAt = elapsed; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requestCount("GET", "disarm-request") == 1; }, 10000));
    clock.advance(1);
    putDisarmRequest("date", '"' + clock.now().toString(Qt::ISODateWithMs).toUtf8() + '"');
    while (!disarmedAt && elapsed < 60) {
        QTest::qWait(10);
        if (!readAt && server.requestCount("DELETE", "disarm-request") == 1)
            readAt = elapsed;
        clock.advance(0.5);
        elapsed += 0.5;
    }
    ASSERT_TRUE(readAt);
    ASSERT_TRUE(disarmedAt);
    EXPECT_LE(*disarmedAt - *readAt, 10);
}

// The phone's request is read while another read stalls, and three more wait for a turn: every
// small-read connection is taken when its removal is sent, and the disarm still comes within the
// few seconds that removal may take.
TEST_F(WebDavMisbehavingServerTest, aPhoneRequestReadWhileEverySmallReadTurnIsTakenDisarmsWithinTenSeconds)
{
    server.stall({"GET", "OTHER", {}});
    const auto cloud = database(server.url());
    RemoteDisarm poller(*cloud, clock);
    double elapsed = 0;
    std::optional<double> disarmedAt;
    poller.start([&] { disarmedAt = elapsed; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requestCount("GET", "disarm-request") == 1; }, 10000));
    // The next check finds the request, and its answer waits for the other reads.
    server.hold({"GET", "disarm-request", 1});
    clock.advance(1);
    putDisarmRequest("date", '"' + clock.now().toString(Qt::ISODateWithMs).toUtf8() + '"');
    for (int second = 0; second < 10 && server.requestCount("GET", "disarm-request") < 2; ++second) {
        QTest::qWait(20);
        clock.advance(1);
    }
    ASSERT_EQ(server.requestCount("GET", "disarm-request"), 2);

    std::vector<QCoro::Task<platform::CloudResult<CloudRecord>>> others;
    for (int other = 1; other <= 4; ++other)
        others.push_back(cloud->fetchRecord(QString("OTHER-%1").arg(other)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requestCount("GET", "OTHER") == 1; }, 10000));
    server.releaseHeldAnswers();
    // The check's turn has gone to the next read waiting: the request is read, and its removal
    // waits behind two reads.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requestCount("GET", "OTHER") == 2; }, 10000));
    const double readAt = elapsed;
    while (!disarmedAt && elapsed < readAt + 90) {
        QTest::qWait(10);
        clock.advance(0.5);
        elapsed += 0.5;
    }
    ASSERT_TRUE(disarmedAt);
    EXPECT_LE(*disarmedAt - readAt, 10);
}

// Stray bytes after every answer to a PUT, as a broken server or middlebox leaves them: a still
// saved meanwhile meets them on its kept connection, and is sent again on a fresh one.
TEST_F(WebDavMisbehavingServerTest, aServerThatLeavesJunkAfterItsAnswersLosesNoStill)
{
    using namespace std::chrono_literals;
    server.junkAfterAnswer({"PUT", {}, {}}, 50ms, "\r\n\r\njunk\r\n");
    const auto cloud = database(server.url());
    CloudKitUploader uploader(*cloud, clock, nullptr);
    QTemporaryDir photos;
    const IncidentInfo incident{"INCIDENT-1", TriggerKind::wake, clock.now(), "laptop", {}};
    std::vector<QCoro::Task<>> uploads;
    uploads.push_back(uploader.begin(incident));
    // A still every 5 s, as an incident takes them.
    constexpr int stills = 18;
    for (int still = 0; still < stills; ++still) {
        const QString photo = photos.filePath(QString("%1-still.jpg").arg(still));
        ASSERT_TRUE(test::writeFile(photo, QByteArray(20 * 1024, char('a' + still))));
        uploads.push_back(uploader.upload(EvidenceInfo{incident, CloudKitSchema::EvidenceKind::still,
                                                       QUrl::fromLocalFile(photo), clock.now()}));
        for (int second = 0; second < 5; ++second) {
            QTest::qWait(20);
            clock.advance(1);
        }
    }
    for (int second = 0; second < 60 && !std::all_of(uploads.begin(), uploads.end(),
                                                     [](const auto& upload) { return upload.isReady(); });
         ++second) {
        QTest::qWait(20);
        clock.advance(1);
    }
    EXPECT_GE(logs.messages("upload").filter("still in your cloud").size(), stills - 2)
        << logs.messages("upload").join('\n').toStdString();
    EXPECT_TRUE(server.file("vellomar/INCIDENT-1.json"));
}

// A proxy that takes the CONNECT and trickles the head of its answer for ever: each disarm check
// through it ends at the bound for having its connection, and once the proxy behaves again the
// phone's request disarms at the next check.
TEST_F(WebDavThroughAProxyTest, aProxyThatStallsConnectHoldsNoCheckPastItsBound)
{
    using namespace std::chrono_literals;
    test::StallingProxy proxy(quint16(server.url().port()));
    ASSERT_TRUE(proxy.isRunning());
    const test::ScopedEnvironment variables({{"https_proxy", proxy.url().toUtf8()}, {"no_proxy", ""}});
    proxy.stallConnects(20ms);
    QUrl collection = server.url();
    collection.setHost("dav.vellomar.test");
    const auto cloud = database(collection);
    RemoteDisarm poller(*cloud, clock);
    double elapsed = 0;
    std::optional<double> disarmedAt;
    poller.start([&] { disarmedAt = elapsed; });
    const auto runFor = [&](double seconds) {
        for (const double until = elapsed + seconds; elapsed < until && !disarmedAt; elapsed += 1) {
            QTest::qWait(20);
            clock.advance(1);
        }
    };
    // A check at once and one 4 s after each end: at its bound, 30 s after it was sent.
    runFor(100);
    const QString target = QString("dav.vellomar.test:%1").arg(server.url().port());
    EXPECT_EQ(proxy.connectTargets(), QStringList({target, target, target}));
    EXPECT_LE(proxy.connections().mostOpen, 1);

    proxy.recover();
    const double recoveredAt = elapsed;
    ASSERT_EQ(server.send("PUT", "vellomar/disarm-request.json",
                          R"({"values": [{"key": "requestedAt", "type": "date", "value": ")" +
                              clock.now().toString(Qt::ISODateWithMs).toUtf8() + R"("}]})"),
              201);
    runFor(120);
    ASSERT_TRUE(disarmedAt);
    EXPECT_LE(*disarmedAt - recoveredAt, 75);
    EXPECT_EQ(proxy.plainRequestCount(), 0);
}

TEST(WebDavCloudDatabaseSettingsTest, theServerAndTheAccountComeFromTheSettings)
{
    QTemporaryDir dir;
    platform::UserDefaults defaults(dir.filePath("defaults.json"));
    EXPECT_TRUE(WebDavCloudDatabase::chosenCollection(defaults).isEmpty());
    defaults.setString(WebDavCloudDatabase::serverSettingKey, " ");
    EXPECT_TRUE(WebDavCloudDatabase::chosenCollection(defaults).isEmpty());

    defaults.setString("cloudServer", "https://dav.example/vellomar/");
    defaults.setString("cloudAccount", "owner");
    EXPECT_EQ(WebDavCloudDatabase::chosenCollection(defaults), QUrl("https://dav.example/vellomar/"));
    EXPECT_EQ(WebDavCloudDatabase::chosenAccount(defaults), QString("owner"));
}

} // namespace
