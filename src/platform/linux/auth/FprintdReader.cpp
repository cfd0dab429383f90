/*
 * Talks to fprintd on the system bus to ask about and verify fingerprints. Both entry points first
 * ask the manager for the default device path. hasEnrolledFingers then lists the user's enrolled
 * fingers. verify claims the device and repeats scans of VerifyStart, a wait for the VerifyStatus
 * signal and VerifyStop, then releases the device. A VerifyListener object carries the signal into
 * the coroutine: it records the first ending status of each scan and emits finished. Cancellation
 * and a failed start wake the waiting loop the same way.
 */
#include "platform/linux/auth/FprintdReader.h"

#include "platform/Logger.h"
#include "platform/linux/auth/DBusMethodCall.h"

#include <QDBusObjectPath>
#include <QObject>
#include <qcoro/qcorosignal.h>

#include <memory>
#include <optional>

namespace vellomar::platform {

namespace {
const Logger log(QStringLiteral("auth"));

const QString service = QStringLiteral("net.reactivated.Fprint");
const QString managerPath = QStringLiteral("/net/reactivated/Fprint/Manager");
const QString managerInterface = QStringLiteral("net.reactivated.Fprint.Manager");
const QString deviceInterface = QStringLiteral("net.reactivated.Fprint.Device");
constexpr int callTimeoutMs = 5000;
// Named here rather than inline: string literals inside coroutines trip the compiler.
const QString getDefaultDevice = QStringLiteral("GetDefaultDevice");
const QString listEnrolledFingers = QStringLiteral("ListEnrolledFingers");
const QString claimMethod = QStringLiteral("Claim");
const QString releaseMethod = QStringLiteral("Release");
const QString verifyStart = QStringLiteral("VerifyStart");
const QString verifyStop = QStringLiteral("VerifyStop");
const QString verifyStatus = QStringLiteral("VerifyStatus");
const QString anyFinger = QStringLiteral("any");
const QString verifyMatch = QStringLiteral("verify-match");
const QString verifyNoMatch = QStringLiteral("verify-no-match");

// Every call goes to fprintd with the same 5-second timeout.
QCoro::Task<QDBusMessage> call(QDBusConnection bus, QString path, QString interface, QString method,
                               QVariantList arguments)
{
    return callMethod(std::move(bus), service, std::move(path), std::move(interface), std::move(method),
                      std::move(arguments), callTimeoutMs);
}

// The default device's object path, or nullopt when the manager answers with an error or nothing.
QCoro::Task<std::optional<QString>> defaultDevice(QDBusConnection bus)
{
    const QDBusMessage reply = co_await call(bus, managerPath, managerInterface, getDefaultDevice, {});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        co_return std::nullopt;
    co_return qvariant_cast<QDBusObjectPath>(reply.arguments().constFirst()).path();
}

// Waits for the VerifyStatus signal that says a scan is done, one scan at a time.
class VerifyListener : public QObject {
    Q_OBJECT
public:
    // The status that ended the current scan; empty text when it ended without one.
    std::optional<QString> result;

public slots:
    void onVerifyStatus(const QString& status, bool done)
    {
        if (done) // retry-scan and the like: the reader keeps waiting for a finger
            finish(status);
    }

public:
    void finish(const QString& status)
    {
        // Only the first ending of a scan counts. A cancel after the signal, or a late signal
        // after a cancel, leaves the recorded status alone until the loop resets it.
        if (result)
            return;
        result = status;
        emit finished();
    }

signals:
    void finished();
};

} // namespace

FprintdReader::FprintdReader(QDBusConnection systemBus, QString userName)
    : m_bus(std::move(systemBus)), m_userName(std::move(userName))
{
}

QCoro::Task<bool> FprintdReader::hasEnrolledFingers()
{
    const QDBusConnection bus = m_bus;
    const QString user = m_userName;
    if (!bus.isConnected() || user.isEmpty())
        co_return false;
    const auto device = co_await defaultDevice(bus);
    if (!device)
        co_return false;
    const QVariantList arguments{user};
    const QDBusMessage reply = co_await call(bus, *device, deviceInterface, listEnrolledFingers, arguments);
    // The first argument is the list of finger names. An error reply, an empty reply and an empty
    // list all count as none enrolled.
    const bool enrolled = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
                          !reply.arguments().constFirst().toStringList().isEmpty();
    co_return enrolled;
}

QCoro::Task<bool> FprintdReader::verify(TaskHandle task, std::function<void()> onNoMatch)
{
    const QDBusConnection bus = m_bus;
    const QString user = m_userName;
    if (!bus.isConnected() || user.isEmpty())
        co_return false;
    const auto device = co_await defaultDevice(bus);
    // A task cancelled during the device lookup returns before claiming, so there is nothing to
    // release.
    if (!device || task.isCancelled())
        co_return false;
    const QVariantList claimArguments{user};
    const QDBusMessage claim = co_await call(bus, *device, deviceInterface, claimMethod, claimArguments);
    // When the claim fails nothing is held, so the coroutine returns without Release.
    if (claim.type() != QDBusMessage::ReplyMessage) {
        log.error("fingerprint reader unavailable: %s", claim.errorName());
        co_return false;
    }

    // Listen before starting, so that no status is missed.
    auto listener = std::make_unique<VerifyListener>();
    // A copy, because connect is a non-const member and the local bus is const.
    QDBusConnection(bus).connect(service, *device, deviceInterface, verifyStatus, listener.get(),
                                 SLOT(onVerifyStatus(QString, bool)));
    VerifyListener* waiting = listener.get();
    // Cancelling ends the current scan with an empty status, which wakes the wait below. The
    // registration stays in scope for the whole loop.
    const auto registration = task.onCancel([waiting] { waiting->finish({}); });

    bool matched = false;
    for (int scan = 1; !task.isCancelled(); ++scan) {
        // Cleared so that finish accepts this scan's status.
        listener->result.reset();
        const QVariantList startArguments{anyFinger};
        const QDBusMessage start = co_await call(bus, *device, deviceInterface, verifyStart, startArguments);
        // A failed start records an empty status. The loop then skips a wait for a signal that
        // will not come, and ends because empty is neither a match nor a miss.
        if (start.type() != QDBusMessage::ReplyMessage)
            listener->finish({});
        // The status may already be set if the signal or a cancel arrived during the VerifyStart
        // call; then there is no wait.
        if (!listener->result)
            co_await qCoro(waiting, &VerifyListener::finished);
        // Every scan that is done is stopped before the next one starts, as fprintd asks.
        co_await call(bus, *device, deviceInterface, verifyStop, {});
        const QString result = listener->result.value_or(QString());
        matched = result == verifyMatch;
        // With maximumScans at 3, three misses in a row call onNoMatch after scans 1 and 2 only,
        // and end after scan 3. Any status other than a match or a miss ends the loop at once.
        if (matched || result != verifyNoMatch || scan == maximumScans || task.isCancelled())
            break;
        if (onNoMatch)
            onNoMatch();
    }
    // Release follows every successful claim, whether the loop ended by a match, a miss, an error
    // or a cancel. The slot is disconnected before the listener is destroyed on return.
    co_await call(bus, *device, deviceInterface, releaseMethod, {});
    QDBusConnection(bus).disconnect(service, *device, deviceInterface, verifyStatus, listener.get(),
                                    SLOT(onVerifyStatus(QString, bool)));
    co_return matched;
}

} // namespace vellomar::platform

#include "FprintdReader.moc"
