/*
 * Serves a scripted fingerprint daemon on its own named connection to the given bus. The
 * constructor registers one virtual object over the whole /net/reactivated/Fprint tree and claims
 * the service name, and handleMessage answers every call beneath it. GetDefaultDevice and
 * ListEnrolledFingers reply from the test's settings. Every other call on the device path is
 * recorded and acknowledged, and VerifyStart then emits queued VerifyStatus signals on a later
 * event-loop turn.
 */
#include "support/FakeFprintd.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QTimer>

namespace vellomar::test {

namespace {
const QString devicePath = QStringLiteral("/net/reactivated/Fprint/Device/0");
const QString deviceInterface = QStringLiteral("net.reactivated.Fprint.Device");

// These are the statuses after which the reader stops scanning; the last one taken is sent with
// done set.
bool endsScan(const QString& status)
{
    return status == QLatin1String("verify-match") || status == QLatin1String("verify-no-match") ||
           status == QLatin1String("verify-disconnected") || status == QLatin1String("verify-unknown-error");
}
} // namespace

FakeFprintd::FakeFprintd(const QString& busAddress)
    : m_connection(QDBusConnection::connectToBus(busAddress, QStringLiteral("fake-fprintd")))
{
    // SubPath lets the one object answer calls on the device path below the root. Registration
    // counts only if both the object and the service name succeed.
    m_registered = m_connection.registerVirtualObject(QStringLiteral("/net/reactivated/Fprint"), this,
                                                      QDBusConnection::SubPath) &&
                   m_connection.registerService(QStringLiteral("net.reactivated.Fprint"));
}

FakeFprintd::~FakeFprintd()
{
    m_connection.unregisterObject(QStringLiteral("/net/reactivated/Fprint"), QDBusConnection::UnregisterTree);
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-fprintd"));
}

QString FakeFprintd::introspect(const QString&) const
{
    return {};
}

bool FakeFprintd::handleMessage(const QDBusMessage& message, const QDBusConnection& connection)
{
    const QString member = message.member();
    auto error = [&](const char* name) {
        connection.send(message.createErrorReply(QString::fromLatin1(name), member));
        return true;
    };
    if (member == QLatin1String("GetDefaultDevice")) {
        if (!hasDevice)
            return error("net.reactivated.Fprint.Error.NoSuchDevice");
        connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(devicePath))));
        return true;
    }
    // Calls on other paths under the tree are reported as unhandled.
    if (message.path() != devicePath)
        return false;
    if (member == QLatin1String("ListEnrolledFingers")) {
        if (enrolledFingers.isEmpty())
            return error("net.reactivated.Fprint.Error.NoEnrolledPrints");
        connection.send(message.createReply(enrolledFingers));
        return true;
    }
    calls << member;
    connection.send(message.createReply());
    if (member == QLatin1String("VerifyStart")) {
        QStringList scan;
        bool done = false;
        // Takes statuses up to and including the first that ends a scan. For example, with
        // [verify-retry-scan, verify-match, verify-no-match] this VerifyStart takes the first two
        // and leaves the third for the next VerifyStart.
        while (!done && !verifyStatuses.isEmpty()) {
            scan << verifyStatuses.takeFirst();
            done = endsScan(scan.back());
        }
        QDBusConnection bus = connection;
        // Deferred so that the reply to VerifyStart reaches the caller before any status signal.
        QTimer::singleShot(0, this, [bus, scan, done]() mutable {
            for (qsizetype i = 0; i < scan.size(); ++i) {
                QDBusMessage status =
                    QDBusMessage::createSignal(devicePath, deviceInterface, QStringLiteral("VerifyStatus"));
                status << scan[i] << (done && i == scan.size() - 1);
                bus.send(status);
            }
        });
    }
    return true;
}

} // namespace vellomar::test
