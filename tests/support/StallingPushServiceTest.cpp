/*
 * Checks both Stall kinds. For each, the first TLS connection never completes its handshake yet
 * stays connected, while two later connections each complete TLS and carry two POSTs, each
 * answered 201. At the end the service reports three accepted connections, the stalled one
 * included, and four answered requests.
 */
#include "support/StallingPushService.h"

#include <QSslSocket>
#include <QUrl>
#include <gtest/gtest.h>

using vellomar::test::StallingPushService;

namespace {

// Opens a TLS connection to the service that trusts its authority and offers HTTP/2 first.
void connectTo(QSslSocket& socket, const StallingPushService& service)
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(service.certificates());
    // h2 is offered first, so the check that HTTP/1.1 was negotiated shows the service's choice.
    tls.setAllowedNextProtocols(
        {QSslConfiguration::ALPNProtocolHTTP2, QSslConfiguration::NextProtocolHttp1_1});
    socket.setSslConfiguration(tls);
    // The port is read from a URL with an empty name.
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), quint16(QUrl(service.url({})).port()));
}

QByteArray readHead(QSslSocket& socket)
{
    QByteArray received;
    // Each wait for data lasts up to 5 s.
    while (!received.contains("\r\n\r\n") && socket.waitForReadyRead(5000))
        received += socket.readAll();
    return received;
}

TEST(StallingPushServiceTest, theFirstConnectionGetsNothingAndEveryLaterOneIsServedOverHttp1)
{
    for (const auto stall : {StallingPushService::Stall::atTcp, StallingPushService::Stall::inTlsHandshake}) {
        SCOPED_TRACE(stall == StallingPushService::Stall::atTcp ? "at TCP" : "in the TLS handshake");
        StallingPushService service(stall);
        ASSERT_TRUE(service.isRunning());
        EXPECT_TRUE(service.url("browser-1").startsWith("https://127.0.0.1:"));
        EXPECT_TRUE(service.url("browser-1").endsWith("/push/browser-1"));

        QSslSocket stalled;
        connectTo(stalled, service);
        // 300 ms without a finished handshake marks the connection as stalled.
        EXPECT_FALSE(stalled.waitForEncrypted(300));
        EXPECT_EQ(stalled.state(), QAbstractSocket::ConnectedState);

        for (int connection = 0; connection < 2; ++connection) {
            QSslSocket served;
            connectTo(served, service);
            ASSERT_TRUE(served.waitForEncrypted(5000)) << served.errorString().toStdString();
            EXPECT_EQ(served.sslConfiguration().nextNegotiatedProtocol(),
                      QSslConfiguration::NextProtocolHttp1_1);
            // Two on one connection: the first one's body is taken whole and the connection kept.
            for (const QByteArray path : {"/push/browser-1", "/push/other?x=1"}) {
                // The 9-byte body matches its Content-Length, so the following request parses
                // cleanly on the same connection.
                served.write("POST " + path +
                             " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Encoding: aes128gcm\r\nTTL: 60\r\n"
                             "Content-Length: 9\r\n\r\nencrypted");
                EXPECT_EQ(readHead(served), "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n");
            }
        }
        // Three connections: the stalled one and the two served ones.
        EXPECT_EQ(service.connectionsAccepted(), 3);
        EXPECT_EQ(service.requestsAnswered(), 4);
        EXPECT_FALSE(stalled.isEncrypted());
        EXPECT_EQ(stalled.state(), QAbstractSocket::ConnectedState);
    }
}

} // namespace
