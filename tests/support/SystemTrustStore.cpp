#include "support/SystemTrustStore.h"

#include "support/IsolatedTestRun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/mount.h>

namespace vellomar::test {

namespace {

const QString systemStore = QStringLiteral("/etc/ssl/certs");
const QString bundleName = QStringLiteral("ca-certificates.crt");

bool run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    const bool ran = process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
                     process.exitCode() == 0;
    if (!ran)
        ADD_FAILURE() << program.toStdString() << " failed: " << process.readAll().toStdString();
    return ran;
}

bool writeNewFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::NewOnly) && file.write(content) == content.size();
}

// The store as it stands, links kept as links, with `authorities` added: each in a file of its
// own, all at the end of the bundle, then the lookup links made again.
bool makeCopy(const QString& folder, const QList<QSslCertificate>& authorities)
{
    if (!run(QStringLiteral("cp"), {QStringLiteral("-a"), systemStore + QStringLiteral("/."), folder}))
        return false;
    QByteArray added;
    for (qsizetype i = 0; i < authorities.size(); ++i) {
        const QByteArray pem = authorities[i].toPem();
        if (!writeNewFile(QDir(folder).filePath(QStringLiteral("vellomar-test-authority-%1.pem").arg(i)),
                          pem))
            return false;
        added += pem;
    }
    // The bundle may be a link into the machine's own files: the copy gets a file of its own.
    const QString bundle = QDir(folder).filePath(bundleName);
    QByteArray bundled;
    if (QFileInfo::exists(bundle)) {
        QFile existing(bundle);
        if (!existing.open(QIODevice::ReadOnly))
            return false;
        bundled = existing.readAll();
        existing.close();
        if (!QFile::remove(bundle))
            return false;
    }
    return writeNewFile(bundle, bundled + added) &&
           run(QStringLiteral("openssl"), {QStringLiteral("rehash"), folder});
}

} // namespace

bool SystemTrustStore::inCopy()
{
    return IsolatedTestRun::inChild();
}

QString SystemTrustStore::value(const QString& name)
{
    return IsolatedTestRun::value(name);
}

bool SystemTrustStore::runCurrentTestTrusting(const QList<QSslCertificate>& authorities,
                                              const std::map<QString, QString>& values)
{
    const QTemporaryDir copy;
    return copy.isValid() && makeCopy(copy.path(), authorities) &&
           IsolatedTestRun::runCurrentTest({.bindMounts = {{copy.path(), systemStore}}, .values = values});
}

bool SystemTrustStore::trustInThisChild(const QList<QSslCertificate>& authorities)
{
    // The copy is made on a file system of its own, then moved over the store: once the child
    // ends, nothing of it is left.
    const QTemporaryDir copy;
    const QByteArray path = QFile::encodeName(copy.path());
    if (!IsolatedTestRun::inChild() || !copy.isValid() ||
        ::mount("tmpfs", path.constData(), "tmpfs", 0, "mode=0755") != 0)
        return false;
    if (makeCopy(copy.path(), authorities) &&
        ::mount(path.constData(), QFile::encodeName(systemStore).constData(), nullptr, MS_MOVE, nullptr) == 0)
        return true;
    ::umount(path.constData());
    return false;
}

} // namespace vellomar::test
