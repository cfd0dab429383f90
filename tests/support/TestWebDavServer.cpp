/*
 * Builds and runs an Apache WebDAV server for one test, entirely inside a temporary directory. The
 * constructor makes a throwaway CA and a server certificate with openssl, lays out the served,
 * lock and run folders and a password file with htpasswd. start() then writes httpd.conf from
 * configuration() and launches Apache, trying a new port when binding fails. Several steps depend
 * on the process's user: as ordinary root, Apache's workers switch to nobody, and as the only user
 * of an isolated namespace, Apache is wrapped in unshare. send() talks to the server as a second
 * client, and stop() ends Apache.
 */
#include "support/TestWebDavServer.h"

#include "support/TestServers.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QThread>

#include <qcoro/qcoronetworkreply.h>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace vellomar::test {

namespace {

// Filled in as %4 of the configuration; every LoadModule line loads from this folder.
const QString modules = QStringLiteral("/usr/lib/apache2/modules");

// Inserted as %5 only for https; its own %1 is the server's folder, filled in by configuration().
const char tlsConfiguration[] = R"conf(SSLEngine on
SSLCertificateFile "%1/server.pem"
SSLCertificateKeyFile "%1/server.key"
SSLSessionCache "shmcb:%1/run/ssl_scache(512000)"
)conf";

// Runs a tool in `folder`, feeding `input` on stdin and then closing it; true only for a normal
// exit with code 0 within 30 seconds.
bool run(const QString& program, const QStringList& arguments, const QString& folder,
         const QByteArray& input = {})
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(program, arguments);
    process.write(input);
    process.closeWriteChannel();
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// Port 0 lets the system pick a free port. The probe closes when it goes out of scope, so the port
// is only known to be free at that moment, which start() allows for. Answers 0 when listening
// fails.
quint16 freeLoopbackPort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

// %1 the server's folder, %2 the port, %3 the user to run as, %4 Apache's modules, %5 TLS.
const char httpdConfiguration[] = R"conf(ServerRoot "%1"
ServerName localhost
Listen 127.0.0.1:%2
PidFile "%1/run/httpd.pid"
DefaultRuntimeDir "%1/run"
ErrorLog "%1/error.log"
LogLevel warn
%3
LoadModule mpm_event_module %4/mod_mpm_event.so
LoadModule authn_core_module %4/mod_authn_core.so
LoadModule authz_core_module %4/mod_authz_core.so
LoadModule authn_file_module %4/mod_authn_file.so
LoadModule authz_user_module %4/mod_authz_user.so
LoadModule auth_basic_module %4/mod_auth_basic.so
LoadModule dav_module %4/mod_dav.so
LoadModule dav_fs_module %4/mod_dav_fs.so
LoadModule ssl_module %4/mod_ssl.so
LoadModule socache_shmcb_module %4/mod_socache_shmcb.so
LoadModule rewrite_module %4/mod_rewrite.so
LoadModule headers_module %4/mod_headers.so
DocumentRoot "%1/dav"
DAVLockDB "%1/lock/davlock"
%5
RewriteEngine on
RewriteRule ^/busy/ - [R=503,L]
RewriteRule ^/failing/ - [R=500,L]
RewriteRule ^/bad-gateway/ - [R=502,L]
RewriteRule ^/gateway-timeout/ - [R=504,L]
RewriteRule ^/limited/ - [R=429,L]
<Location /busy/>
  Header always set Retry-After "7"
</Location>
<Location /limited/>
  Header always set Retry-After "30"
</Location>
<Directory "%1/dav">
  Dav On
  AuthType Basic
  AuthName "Vellomar test"
  AuthBasicProvider file
  AuthUserFile "%1/users"
  Require valid-user
</Directory>
)conf";

// Whether this process is root among users of which only root exists, as in an isolated test
// run's child: a user namespace that maps its own user alone.
bool rootAlone()
{
    // Not being effectively root rules this out at once, before the map is read.
    QFile map(QStringLiteral("/proc/self/uid_map"));
    if (::geteuid() != 0 || !map.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> ranges = map.readAll().trimmed().split('\n');
    // Each line of uid_map is "inside outside count". The process is alone when there is exactly
    // one line and its third field is 1, e.g. "0 1000 1"; simplified() collapses the padding
    // between fields first.
    return ranges.size() == 1 && ranges.front().simplified().split(' ').value(2) == "1";
}

// Apache serves nothing as root: as root its workers run as nobody. Where nobody does not exist,
// Apache itself runs as an ordinary user, in a user namespace of its own.
bool workersRunAsNobody()
{
    // Root in a namespace that maps more than one user, such as the machine's own, has its workers
    // run as nobody.
    return ::geteuid() == 0 && !rootAlone();
}

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    // Succeeds only when every byte was written; Truncate drops the rest of a longer earlier file.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

} // namespace

TestWebDavServer::TestWebDavServer(const QString& account, const QString& password, Scheme scheme,
                                   const QStringList& moreHostNames)
    : m_scheme(scheme), m_authorization("Basic " + (account + ':' + password).toUtf8().toBase64())
{
    // A failed step leaves Apache unstarted, so isRunning() is false and a test can check that
    // instead of failing on the first request.
    if (!m_dir.isValid() || !makeCertificates(moreHostNames) || !prepareFolders(account, password))
        return;
    start();
}

TestWebDavServer::~TestWebDavServer()
{
    stop();
}

bool TestWebDavServer::makeCertificates(const QStringList& moreHostNames)
{
    const QString folder = m_dir.path();
    // Both keys are new P-256 EC keys written unencrypted (-nodes), so Apache can load server.key
    // without asking for a passphrase.
    const QStringList newKey{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"};
    // A self-signed CA certificate, valid for two days and allowed to sign certificates, which
    // becomes the trust a client needs.
    if (!run("openssl",
             QStringList{"req", "-x509"} + newKey +
                 QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj",
                             "/CN=Vellomar test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                             "-addext", "keyUsage=critical,keyCertSign"},
             folder))
        return false;
    // A request for the server's key with subject localhost; the names clients actually check come
    // from the extension file below.
    if (!run("openssl",
             QStringList{"req"} + newKey +
                 QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost"},
             folder))
        return false;
    QByteArray names = "DNS:localhost,IP:127.0.0.1";
    for (const QString& name : moreHostNames)
        names += ",DNS:" + name.toUtf8();
    writeFile(m_dir.filePath("server.ext"),
              "subjectAltName=" + names + "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    // The CA signs the request with those extensions; -CAcreateserial creates the serial file next
    // to ca.pem the first time.
    if (!run("openssl",
             {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
              "-out", "server.pem", "-days", "2", "-extfile", "server.ext"},
             folder))
        return false;
    // fromPath reads every PEM certificate in ca.pem; an empty list means the CA could not be
    // read, and setup fails.
    m_caCertificates = QSslCertificate::fromPath(m_dir.filePath("ca.pem"));
    return !m_caCertificates.isEmpty();
}

bool TestWebDavServer::prepareFolders(const QString& account, const QString& password)
{
    const QDir dir(m_dir.path());
    // dav/vellomar is the collection served empty, lock holds DAVLockDB and run holds the PID
    // file, runtime files and TLS session cache.
    if (!dir.mkpath("dav/vellomar") || !dir.mkpath("lock") || !dir.mkpath("run"))
        return false;
    // -c creates the users file anew and -i makes htpasswd read the password from stdin instead of
    // prompting.
    if (!run("htpasswd", {"-ic", "users", account}, m_dir.path(), password.toUtf8()))
        return false;
    // Workers that run as nobody must reach the served and lock folders.
    if (workersRunAsNobody()) {
        // Setup fails when either account is missing, since Apache could not switch to it.
        const passwd* nobody = ::getpwnam("nobody");
        const group* nogroup = ::getgrnam("nogroup");
        if (!nobody || !nogroup)
            return false;
        // The server folder becomes 0711: nobody can pass through it to reach the folders below,
        // but cannot list it.
        QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                                                QFileDevice::ExeOther);
        // The served and lock folders are handed to nobody:nogroup so that workers can write files
        // and locks there.
        for (const char* folder : {"dav", "dav/vellomar", "lock"}) {
            if (::chown(dir.filePath(folder).toLocal8Bit().constData(), nobody->pw_uid, nogroup->gr_gid) != 0)
                return false;
        }
    }

    return true;
}

QString TestWebDavServer::configuration() const
{
    const QString root = m_dir.path();
    // As root, the workers run as nobody, whom prepareFolders() let into the folders.
    const QString runAs = workersRunAsNobody() ? QStringLiteral("User nobody\nGroup nogroup\n") : QString();
    // Each single arg() replaces the lowest marker still left, so the folder fills %1 and the port
    // %2; the last call fills %3, %4 and %5 together.
    return QString::fromUtf8(httpdConfiguration)
        .arg(root)
        .arg(m_port)
        .arg(runAs, modules,
             m_scheme == Scheme::https ? QString::fromUtf8(tlsConfiguration).arg(root) : QString());
}

bool TestWebDavServer::start()
{
    // The port is free when chosen but another process may take it before Apache binds it,
    // so Apache counts as started once it has written its PID file, which it does only after
    // binding; if it could not bind, it exits and another port is tried.
    const QString pidFile = m_dir.filePath("run/httpd.pid");
    // Up to five ports are tried before start() gives up.
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_port = freeLoopbackPort();
        // Removing the old PID file keeps an earlier attempt's file from being taken for this
        // one's.
        QFile::remove(pidFile);
        if (!writeFile(m_dir.filePath("httpd.conf"), configuration().toUtf8()))
            return false;
        // -DFOREGROUND keeps Apache in the foreground, so QProcess follows its state and its PID.
        QStringList apache{"/usr/sbin/apache2", "-f", m_dir.filePath("httpd.conf"), "-DFOREGROUND"};
        // unshare becomes Apache, so Apache's PID is the one started.
        if (rootAlone())
            apache = QStringList{"unshare", "--user", "--map-user=1000", "--map-group=1000", "--"} + apache;
        m_apache = startChildProcess(apache.first(), apache.mid(1));
        // Apache writes its PID only after binding the port, so a matching file means this very
        // process holds the port.
        const QByteArray pid = QByteArray::number(m_apache->processId());
        QDeadlineTimer deadline(15000);
        while (!deadline.hasExpired() && m_apache->state() == QProcess::Running) {
            QFile written(pidFile);
            if (written.open(QIODevice::ReadOnly) && written.readAll().trimmed() == pid)
                return true;
            QThread::msleep(20);
        }
        // A process still running after 15 seconds without writing its PID is stopped before the
        // next port is tried.
        stop();
    }
    return false;
}

void TestWebDavServer::stop()
{
    // Apache is given ten seconds to end after SIGTERM before it is killed.
    stopChildProcess(m_apache.get(), 10000);
}

bool TestWebDavServer::isRunning() const
{
    return m_apache && m_apache->state() == QProcess::Running;
}

QUrl TestWebDavServer::url(const QString& path) const
{
    return m_scheme == Scheme::https ? QUrl(QStringLiteral("https://localhost:%1/%2").arg(m_port).arg(path))
                                     : QUrl(QStringLiteral("http://127.0.0.1:%1/%2").arg(m_port).arg(path));
}

int TestWebDavServer::send(const QByteArray& method, const QString& path, const QByteArray& body) const
{
    // A fresh network manager for each call, with the test CA added to the default trust so the
    // server's certificate verifies.
    QNetworkAccessManager network;
    QNetworkRequest request(url(path));
    request.setRawHeader("Authorization", m_authorization);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(m_caCertificates);
    request.setSslConfiguration(tls);
    std::unique_ptr<QNetworkReply> reply(network.sendCustomRequest(request, method, body));
    // waitFor runs an event loop until the reply finishes, so send() can be called from
    // synchronous test code.
    QCoro::waitFor(qCoro(reply.get()).waitForFinished());
    // With no HTTP status, as on a refused connection or failed TLS handshake, the attribute is
    // invalid and toInt() gives 0.
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

QString TestWebDavServer::collectionFolder() const
{
    return m_dir.filePath(QStringLiteral("dav/vellomar"));
}

QString TestWebDavServer::errorLog() const
{
    QFile log(m_dir.filePath("error.log"));
    // Empty when Apache never wrote its log.
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

} // namespace vellomar::test
