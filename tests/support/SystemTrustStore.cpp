#include "support/SystemTrustStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

namespace vellomar::test {

namespace {

const QString systemStore = QStringLiteral("/etc/ssl/certs");
const QString bundleName = QStringLiteral("ca-certificates.crt");
const char copyFlag[] = "VELLOMAR_TEST_IN_TRUST_STORE_COPY";
const QString valuePrefix = QStringLiteral("VELLOMAR_TEST_VALUE_");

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
    return qEnvironmentVariableIsSet(copyFlag);
}

QString SystemTrustStore::value(const QString& name)
{
    return qEnvironmentVariable((valuePrefix + name).toUtf8().constData());
}

bool SystemTrustStore::runCurrentTestTrusting(const QList<QSslCertificate>& authorities,
                                              const std::map<QString, QString>& values)
{
    const QTemporaryDir copy;
    if (!copy.isValid() || !makeCopy(copy.path(), authorities))
        return false;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString filter =
        QStringLiteral("--gtest_filter=%1.%2")
            .arg(QString::fromUtf8(test->test_suite_name()), QString::fromUtf8(test->name()));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(copyFlag), QStringLiteral("1"));
    for (const auto& [name, value] : values)
        environment.insert(valuePrefix + name, value);
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // As root of a user namespace of its own, the child may mount in its own mount namespace,
    // whose changes stay there.
    child.start(QStringLiteral("unshare"),
                {QStringLiteral("--mount"), QStringLiteral("--map-root-user"), QStringLiteral("sh"),
                 QStringLiteral("-c"), QStringLiteral(R"(mount --bind "$0" /etc/ssl/certs && exec "$@")"),
                 copy.path(), QCoreApplication::applicationFilePath(), filter});
    const bool finished = child.waitForFinished(90000);
    if (!finished)
        child.kill();
    child.waitForFinished(5000);
    const QByteArray output = child.readAll();
    std::fwrite(output.constData(), 1, size_t(output.size()), stdout);
    std::fflush(stdout);
    return finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
}

} // namespace vellomar::test
