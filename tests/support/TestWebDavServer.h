#pragma once

#include <QList>
#include <QProcess>
#include <QSslCertificate>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

namespace vellomar::test {

// Apache with mod_dav on a free loopback port for one test: TLS with a certificate from a CA
// made for the test (or plain http, which loopback allows), basic authentication of one
// account, and the empty collection "vellomar/". The certificate names localhost and 127.0.0.1, and
// any further host names it is given (a name reached through a proxy: dav.vellomar.test). Under "busy/" it
// answers 503 with Retry-After 7, under "limited/" 429 with Retry-After 30, and without Retry-After under
// "failing/" 500, under "bad-gateway/" 502 and under "gateway-timeout/" 504.
class TestWebDavServer {
public:
    static constexpr char collection[] = "vellomar/";
    enum class Scheme { https, http };

    TestWebDavServer(const QString& account, const QString& password, Scheme scheme = Scheme::https,
                     const QStringList& moreHostNames = {});
    ~TestWebDavServer();

    bool isRunning() const;
    // The URL of `path` on the server.
    QUrl url(const QString& path = QString::fromLatin1(collection)) const;
    // Sends a request as the account, the way another client of the server would; answers
    // the HTTP status, 0 when none came.
    int send(const QByteArray& method, const QString& path, const QByteArray& body = {}) const;
    // The CA that signed the server's certificate.
    const QList<QSslCertificate>& caCertificates() const { return m_caCertificates; }
    // The folder on this machine that the collection serves.
    QString collectionFolder() const;
    // What went wrong, from Apache's error log.
    QString errorLog() const;

    void stop();

private:
    bool makeCertificates(const QStringList& moreHostNames);
    bool prepareFolders(const QString& account, const QString& password);
    QString configuration() const;
    bool start();

    QTemporaryDir m_dir;
    Scheme m_scheme;
    QByteArray m_authorization;
    quint16 m_port = 0;
    QList<QSslCertificate> m_caCertificates;
    std::unique_ptr<QProcess> m_apache;
};

} // namespace vellomar::test
