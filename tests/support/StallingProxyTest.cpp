/*
 * Tests the proxy with raw HTTP over QTcpSocket against a MisbehavingWebDavServer backend, and
 * with QSslSocket using it as its HTTP proxy against an https TestWebDavServer. Helpers open a
 * connection, send a CONNECT, and read until the end of a head or a deadline. The tests cover
 * tunnelling and refusal, stalling and recovery, and a certificate's names being checked through
 * the tunnel.
 */
#include "support/StallingProxy.h"
#include "support/MisbehavingWebDavServer.h"
#include "support/TestWebDavServer.h"

#include <QDeadlineTimer>
#include <QNetworkProxy>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>

using vellomar::test::MisbehavingWebDavServer;
using vellomar::test::StallingProxy;
using vellomar::test::TestWebDavServer;
using namespace std::chrono_literals;

namespace {

// Both a tunnel's answer and a trickle start with this line; only the tunnel's is followed by
// "\r\n".
const QByteArray established = "HTTP/1.1 200 Connection established\r\n";

// What `socket` receives until `received` holds `marker` or `wait` has passed.
QByteArray readUntil(QTcpSocket& socket, const QByteArray& marker, std::chrono::milliseconds wait)
{
    QByteArray received;
    // The loop stops once the marker is seen, once the deadline passes, or when no data comes in
    // the time left. The final readAll picks up whatever is already buffered.
    const QDeadlineTimer deadline(wait);
    while (!received.contains(marker) && !deadline.hasExpired() &&
           socket.waitForReadyRead(int(deadline.remainingTime())))
        received += socket.readAll();
    return received + socket.readAll();
}

void sendConnect(QTcpSocket& socket, const StallingProxy& proxy, const QByteArray& target)
{
    socket.connectToHost(QHostAddress::LocalHost, proxy.port());
    // A failed ASSERT returns from this helper only; the calling test goes on.
    ASSERT_TRUE(socket.waitForConnected(5000));
    // The target serves both as the CONNECT authority and as the Host.
    socket.write("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
}

// A GET of the collection through an open tunnel to a MisbehavingWebDavServer; answers its head.
QByteArray getThroughTunnel(QTcpSocket& tunnel)
{
    // The same tunnel is reused, so a second call checks that the connection is kept open between
    // requests.
    tunnel.write("GET /vellomar/ HTTP/1.1\r\nHost: dav.vellomar.test\r\n\r\n");
    return readUntil(tunnel, "\r\n\r\n", 5s);
}

TEST(StallingProxyTest, tunnelsEveryConnectToTheBackendWhateverItNamesAndRefusesPlainRequests)
{
    MisbehavingWebDavServer backend;
    StallingProxy proxy(quint16(backend.url().port()));
    ASSERT_TRUE(proxy.isRunning());
    EXPECT_EQ(proxy.url(), QStringLiteral("http://127.0.0.1:%1").arg(proxy.port()));

    QTcpSocket tunnel;
    sendConnect(tunnel, proxy, "dav.vellomar.test:443");
    // No headers were set, so the head is exactly the status line and the blank line.
    EXPECT_EQ(readUntil(tunnel, "\r\n\r\n", 5s), established + "\r\n");
    EXPECT_TRUE(getThroughTunnel(tunnel).startsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(getThroughTunnel(tunnel).startsWith("HTTP/1.1 200 OK\r\n"));

    QTcpSocket plain;
    plain.connectToHost(QHostAddress::LocalHost, proxy.port());
    // An absolute-form GET is not a CONNECT, so it is counted and answered 502.
    plain.write("GET http://dav.vellomar.test/vellomar/ HTTP/1.1\r\nHost: dav.vellomar.test\r\n\r\n");
    EXPECT_TRUE(readUntil(plain, "\r\n\r\n", 5s).startsWith("HTTP/1.1 502 Bad Gateway\r\n"));
    // The proxy closes after the 502; the socket may already have seen that.
    EXPECT_TRUE(plain.state() == QAbstractSocket::UnconnectedState || plain.waitForDisconnected(5000));

    EXPECT_EQ(proxy.connectTargets(), QStringList{"dav.vellomar.test:443"});
    EXPECT_EQ(proxy.plainRequestCount(), 1);
    // Two GETs over a single backend connection show that the tunnel relayed both requests on one
    // socket.
    EXPECT_EQ(backend.requestCount("GET"), 2);
    EXPECT_EQ(backend.connections().accepted, 1);
    // The close of the plain socket reaches the proxy's counter asynchronously; the tunnel remains
    // the one open connection.
    EXPECT_TRUE(QTest::qWaitFor([&] { return proxy.connections().open == 1; }, 5000));
    EXPECT_EQ(proxy.connections().accepted, 2);
}

TEST(StallingProxyTest, aStalledConnectTricklesHeaderLinesUntilTheProxyRecovers)
{
    MisbehavingWebDavServer backend;
    StallingProxy proxy(quint16(backend.url().port()));
    proxy.stallConnects(10ms);
    QTcpSocket stalled;
    sendConnect(stalled, proxy, "dav.vellomar.test:443");
    // The end of the head never comes, so this waits the full 300 ms.
    const QByteArray head = readUntil(stalled, "\r\n\r\n", 300ms);
    EXPECT_TRUE(head.startsWith(established));
    EXPECT_FALSE(head.contains("\r\n\r\n"));
    // At a 10 ms interval about 29 lines could come; 5 leaves room for a slow machine.
    EXPECT_GE(head.count("\r\nX-Waiting: "), 5);
    EXPECT_EQ(stalled.state(), QAbstractSocket::ConnectedState);
    // A stalled CONNECT never opens a backend connection.
    EXPECT_EQ(backend.connections().accepted, 0);

    proxy.recover();
    EXPECT_TRUE(stalled.waitForDisconnected(5000));
    QTcpSocket tunnel;
    sendConnect(tunnel, proxy, "dav.vellomar.test:443");
    EXPECT_EQ(readUntil(tunnel, "\r\n\r\n", 5s), established + "\r\n");
    EXPECT_TRUE(getThroughTunnel(tunnel).startsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_EQ(proxy.connectTargets().size(), 2);
    // The stalled connection was closed before the next one opened, so at most one was ever open
    // at a time.
    EXPECT_EQ(proxy.connections().mostOpen, 1);
}

// Apache's certificate carries the names it is given, so a client that goes through the proxy
// under such a name checks it as it would a real server's.
TEST(StallingProxyTest, apacheIsReachedThroughTheProxyUnderANameItsCertificateCarries)
{
    const QString password = QStringLiteral("secret");
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "with the name" : "without it");
        // The certificate carries "dav.vellomar.test" only in the named round.
        const TestWebDavServer server("owner", password, TestWebDavServer::Scheme::https,
                                      named ? QStringList{"dav.vellomar.test"} : QStringList{});
        ASSERT_TRUE(server.isRunning()) << server.errorLog().toStdString();
        StallingProxy proxy(quint16(server.url().port()));

        QSslSocket socket;
        // With the proxy set, the socket itself sends "CONNECT dav.vellomar.test:443".
        socket.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", proxy.port()));
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(server.caCertificates());
        socket.setSslConfiguration(tls);
        socket.connectToHostEncrypted("dav.vellomar.test", 443);
        // The handshake succeeds exactly when the name is on the certificate.
        EXPECT_EQ(socket.waitForEncrypted(10000), named) << socket.errorString().toStdString();
        // The CONNECT is recorded in both rounds, since it comes before the handshake.
        EXPECT_EQ(proxy.connectTargets(), QStringList{"dav.vellomar.test:443"});
        if (!named)
            continue;
        socket.write(
            "PROPFIND /vellomar/ HTTP/1.1\r\nHost: dav.vellomar.test\r\nDepth: 0\r\nAuthorization: Basic " +
            ("owner:" + password).toUtf8().toBase64() + "\r\n\r\n");
        // A Depth 0 PROPFIND with Basic credentials, answered 207 Multi-Status.
        EXPECT_TRUE(readUntil(socket, "\r\n\r\n", 10s).startsWith("HTTP/1.1 207 "));
    }
}

} // namespace
