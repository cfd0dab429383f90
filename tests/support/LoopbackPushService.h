#pragma once

#include "platform/CloudRecord.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace vellomar::test {

// Node, which runs the independent Web Push peers; empty when it is not installed.
QString nodeExecutable();

// Asks the independent receiver (tests/remote/web-push-peer.mjs) to decrypt messages and verify
// VAPID tokens; see that file for the request and the answer.
QJsonObject askWebPushPeer(const QJsonObject& request);

// A browser subscribed for alerts: the keys it keeps to itself, and its entry in the browser
// list, which hands the sender its public key, its secret and the key to sign VAPID tokens with.
struct TestBrowser {
    QByteArray privateKey; // the raw P-256 scalar
    QByteArray auth;

    QJsonObject subscription(const QString& endpoint, const QString& label = {}) const;
};

// The browser list record ("web-push-devices") holding `subscriptions`.
platform::CloudRecord browserListRecord(const QJsonArray& subscriptions);
// That record's file as the subscription page writes it into the cloud folder or onto the server
// (docs/cloud-folder.md), made without the app's own encoder.
QByteArray browserListFile(const QJsonArray& subscriptions);

// A private certificate authority and a server certificate it signed for `serverNames` (by
// default 127.0.0.1 and localhost), made with the openssl tool in a temporary folder.
class TestCertificateAuthority {
public:
    explicit TestCertificateAuthority(const QByteArray& serverNames = "IP:127.0.0.1,DNS:localhost");

    bool isValid() const { return !m_certificates.isEmpty(); }
    QList<QSslCertificate> certificates() const { return m_certificates; }
    QString serverKeyPath() const { return m_folder.filePath(QStringLiteral("server.key")); }
    QString serverCertificatePath() const { return m_folder.filePath(QStringLiteral("server.pem")); }
    // What a loopback TLS server presents: the server key and the certificate this authority signed.
    QSslConfiguration serverConfiguration() const;

private:
    QTemporaryDir m_folder;
    QList<QSslCertificate> m_certificates;
};

// The loopback push service of tests/remote/push-service.mjs, over TLS with a certificate of
// its own authority: it records every request and answers by the path.
class LoopbackPushService {
public:
    // Its certificate names 127.0.0.1 and localhost, and any further host names it is given.
    explicit LoopbackPushService(const QStringList& moreHostNames = {});
    ~LoopbackPushService();

    bool isRunning() const { return m_port != 0; }
    // The authority to trust for this service.
    QList<QSslCertificate> certificates() const { return m_authority.certificates(); }
    // "https://127.0.0.1:<port>" followed by `path`.
    QString url(const QString& path) const;

    // Every request received so far: method, path, headers (name, value, name, value, ... in the
    // order sent), body (base64url) and receivedAt (the wall clock in milliseconds since 1970,
    // with a fraction, when the body had arrived).
    const std::vector<QJsonObject>& requests();
    // Runs the event loop until `count` requests have arrived or `milliseconds` have passed.
    bool waitForRequests(std::size_t count, int milliseconds = 10000);

private:
    void readLines();

    TestCertificateAuthority m_authority;
    std::unique_ptr<QProcess> m_process;
    int m_port = 0;
    std::vector<QJsonObject> m_requests;
};

} // namespace vellomar::test
