#pragma once

#include <QList>
#include <QProcess>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

namespace vellomar::test {

// Apache with mod_dav on a free loopback port for one test: TLS with a certificate from a CA
// made for the test, basic authentication of one account, and the empty collection
// "vellomar/". Under "busy/" it answers 503 with Retry-After 7, under "limited/" 429 with
// Retry-After 30.
class TestWebDavServer {
public:
    static constexpr char collection[] = "vellomar/";

    TestWebDavServer(const QString& account, const QString& password);
    ~TestWebDavServer();

    bool isRunning() const;
    // The https URL of `path` on the server.
    QUrl url(const QString& path = QString::fromLatin1(collection)) const;
    // The CA that signed the server's certificate.
    const QList<QSslCertificate>& caCertificates() const { return m_caCertificates; }
    // The folder on this machine that the collection serves.
    QString collectionFolder() const;
    // What went wrong, from Apache's error log.
    QString errorLog() const;

    void stop();

private:
    bool makeCertificates();
    bool writeConfiguration(const QString& account, const QString& password);
    bool start();

    QTemporaryDir m_dir;
    quint16 m_port = 0;
    QList<QSslCertificate> m_caCertificates;
    std::unique_ptr<QProcess> m_apache;
};

} // namespace vellomar::test
