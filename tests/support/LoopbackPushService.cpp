/*
 * Test fixtures for web push. TestBrowser builds subscription JSON from its keys, and helpers wrap
 * a list of subscriptions into a cloud record or into its file form. askWebPushPeer sends one JSON
 * request to a Node script and answers its JSON reply. TestCertificateAuthority runs the openssl
 * command in its temporary folder to make an authority and a server certificate signed by it.
 * LoopbackPushService needs that authority and Node; it starts a Node push service with the server
 * key and certificate, reads its port from the first stdout line, and reads every later line as
 * one recorded request.
 */
#include "support/LoopbackPushService.h"

#include "remote/WebPushCrypto.h"
#include "support/TestServers.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QSslKey>
#include <QStandardPaths>

namespace vellomar::test {

namespace {

bool runOpenssl(const QStringList& arguments, const QString& folder)
{
    // Counts as success only for a normal exit with code 0 within 30 s.
    QProcess openssl;
    openssl.setWorkingDirectory(folder);
    openssl.start(QStringLiteral("openssl"), arguments);
    return openssl.waitForFinished(30000) && openssl.exitStatus() == QProcess::NormalExit &&
           openssl.exitCode() == 0;
}

QByteArray certificateNames(const QStringList& moreHostNames)
{
    QByteArray names = "IP:127.0.0.1,DNS:localhost";
    for (const QString& name : moreHostNames)
        names += ",DNS:" + name.toUtf8();
    return names;
}

} // namespace

QJsonObject TestBrowser::subscription(const QString& endpoint, const QString& label) const
{
    // The same fixed private key in every subscription, so results repeat from run to run.
    const QByteArray vapidKey =
        QByteArray::fromHex("3b1f0e6a9c4d2e8f7a6b5c4d3e2f1a0b9c8d7e6f5a4b3c2d1e0f9a8b7c6d5e4f");
    // fromRawRepresentation(...).value() needs privateKey to be a valid raw key; the public key
    // goes out in X9.63 form, base64url encoded.
    QJsonObject object{
        {"id", "subscription-" + label},
        {"endpoint", endpoint},
        {"p256dh",
         WebPushCrypto::base64URLEncode(
             WebPushCrypto::P256PrivateKey::fromRawRepresentation(privateKey).value().publicKeyX963())},
        {"auth", WebPushCrypto::base64URLEncode(auth)},
        {"vapidPrivate", WebPushCrypto::base64URLEncode(vapidKey)},
    };
    // The "label" key appears only when the label is not empty, while the id always includes the
    // label: an empty label gives the id "subscription-".
    if (!label.isEmpty())
        object.insert("label", label);
    return object;
}

platform::CloudRecord browserListRecord(const QJsonArray& subscriptions)
{
    platform::CloudRecord record(QStringLiteral("WebPushDevices"), QStringLiteral("web-push-devices"));
    // The whole list is stored as JSON text in a single string field.
    record.setValue(QStringLiteral("devices"), QString::fromUtf8(QJsonDocument(subscriptions).toJson()));
    return record;
}

QByteArray browserListFile(const QJsonArray& subscriptions)
{
    // The file form carries the same record type, record name and one text value "devices" as the
    // record above.
    const QJsonObject devices{
        {QStringLiteral("key"), QStringLiteral("devices")},
        {QStringLiteral("type"), QStringLiteral("text")},
        {QStringLiteral("value"), QString::fromUtf8(QJsonDocument(subscriptions).toJson())}};
    return QJsonDocument(QJsonObject{{QStringLiteral("recordType"), QStringLiteral("WebPushDevices")},
                                     {QStringLiteral("recordName"), QStringLiteral("web-push-devices")},
                                     {QStringLiteral("values"), QJsonArray{devices}}})
        .toJson();
}

QString nodeExecutable()
{
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    return node.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("nodejs")) : node;
}

QJsonObject askWebPushPeer(const QJsonObject& request)
{
    QProcess peer;
    // The script path is fixed at build time by the source-folder macro.
    peer.start(nodeExecutable(), {QStringLiteral(VELLOMAR_SOURCE_DIR "/tests/remote/web-push-peer.mjs")});
    peer.waitForStarted();
    peer.write(QJsonDocument(request).toJson(QJsonDocument::Compact));
    // Closing the write channel ends the peer's standard input after the single compact request.
    peer.closeWriteChannel();
    // A timeout or a nonzero exit answers an object holding only peerError with the peer's stderr;
    // output that is not JSON gives an empty object.
    if (!peer.waitForFinished(60000) || peer.exitCode() != 0)
        return {{QStringLiteral("peerError"), QString::fromUtf8(peer.readAllStandardError())}};
    return QJsonDocument::fromJson(peer.readAllStandardOutput()).object();
}

TestCertificateAuthority::TestCertificateAuthority(const QByteArray& serverNames)
{
    // Every openssl run uses this folder as its working folder, so the relative file names below
    // resolve there.
    const QString folder = m_folder.path();
    const QStringList newP256Key{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                                 QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    // Limits the server certificate to server authentication, not an authority, for the names in
    // serverNames.
    QFile extensions(m_folder.filePath(QStringLiteral("server.ext")));
    if (!extensions.open(QIODevice::WriteOnly) ||
        extensions.write("subjectAltName=" + serverNames +
                         "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n") < 0) {
        // Returns with no certificate loaded.
        return;
    }
    extensions.close();
    // Three steps, each with a new P-256 key stored unencrypted and valid for two days: a
    // self-signed authority, a server key with its request, then the authority signs the request;
    // && stops at the first failure.
    const bool made =
        runOpenssl(QStringList{"req", "-x509"} + newP256Key +
                       QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj",
                                   "/CN=Vellomar Test Authority"},
                   folder) &&
        runOpenssl(QStringList{"req"} + newP256Key +
                       QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost"},
                   folder) &&
        runOpenssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                    "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext"},
                   folder);
    // Only the authority's certificate is kept in memory, for clients to trust.
    if (made)
        m_certificates = QSslCertificate::fromPath(m_folder.filePath(QStringLiteral("ca.pem")));
}

LoopbackPushService::LoopbackPushService(const QStringList& moreHostNames)
    : m_authority(certificateNames(moreHostNames))
{
    // Without an authority or Node, no process is started.
    if (!m_authority.isValid() || nodeExecutable().isEmpty())
        return;
    m_process = startChildProcess(nodeExecutable(),
                                  {QStringLiteral(VELLOMAR_SOURCE_DIR "/tests/remote/push-service.mjs"),
                                   m_authority.serverKeyPath(), m_authority.serverCertificatePath()});
    m_process->setReadChannel(QProcess::StandardOutput);
    QDeadlineTimer deadline(10000);
    // Waits up to 10 s in all for a first complete line, stopping early if the process ends.
    while (!m_process->canReadLine() && !deadline.hasExpired() && m_process->state() == QProcess::Running)
        m_process->waitForReadyRead(int(deadline.remainingTime()));
    if (!m_process->canReadLine())
        return;
    // A line {"port": 43211} gives 43211; a line that is not JSON gives 0.
    m_port = QJsonDocument::fromJson(m_process->readLine()).object().value(QStringLiteral("port")).toInt();
}

LoopbackPushService::~LoopbackPushService()
{
    if (!m_process)
        return;
    // After its standard input closes, the service gets 5 s to end before it is killed.
    m_process->closeWriteChannel();
    if (!m_process->waitForFinished(5000))
        m_process->kill();
}

QString LoopbackPushService::url(const QString& path) const
{
    return QStringLiteral("https://127.0.0.1:%1%2").arg(m_port).arg(path);
}

void LoopbackPushService::readLines()
{
    // Only complete lines are parsed; a partial one stays buffered until its end arrives.
    while (m_process && m_process->canReadLine())
        m_requests.push_back(QJsonDocument::fromJson(m_process->readLine()).object());
}

const std::vector<QJsonObject>& LoopbackPushService::requests()
{
    readLines();
    return m_requests;
}

bool LoopbackPushService::waitForRequests(std::size_t count, int milliseconds)
{
    QDeadlineTimer deadline(milliseconds);
    // Runs the event loop in rounds of at most 20 ms so that the child's output and other Qt
    // objects move on while waiting.
    while (requests().size() < count && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    // Checked once more, so a request that arrived just at the deadline still counts.
    return requests().size() >= count;
}

QSslConfiguration TestCertificateAuthority::serverConfiguration() const
{
    // A key that cannot be read leaves the server without one: its handshakes fail.
    QFile key(serverKeyPath());
    key.open(QIODevice::ReadOnly);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // Ec because the key was made on the P-256 curve.
    tls.setPrivateKey(QSslKey(key.readAll(), QSsl::Ec));
    tls.setLocalCertificateChain(QSslCertificate::fromPath(serverCertificatePath()));
    return tls;
}

} // namespace vellomar::test
