/*
 * Decides whether this process is the only instance. claim first exports the Activate adaptor and
 * tries to own the application id on the session bus; when another process owns it, that owner's
 * Activate is called and claim gives up. Otherwise an exclusive flock on a lock file is taken too,
 * and losing it undoes the bus registration. The held descriptor stays open until destruction,
 * which releases the lock. A later start's Activate runs the callback from setActivationCallback.
 */
#include "platform/linux/desktop/SingleInstance.h"

#include "platform/Logger.h"
#include "platform/SafeFile.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QStandardPaths>
#include <QVariantMap>

#include <cerrno>
#include <cstring>
#include <sys/file.h>
#include <unistd.h>

namespace vellomar::platform {

namespace {

const Logger log(QStringLiteral("app"));

const QString applicationInterface = QStringLiteral("org.freedesktop.Application");
// A running instance answers at once; one that does not is stuck, and this start ends anyway.
constexpr int askTimeoutMs = 5000;

} // namespace

// The part of org.freedesktop.Application that starting the program again uses.
class ApplicationAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    // A child of the instance, so it is exported and destroyed along with it.
    explicit ApplicationAdaptor(SingleInstance* instance)
        : QDBusAbstractAdaptor(instance), m_instance(instance)
    {
    }

public slots:
    // The platform data is not used; every Activate leads to the same callback.
    void Activate(const QVariantMap& platformData)
    {
        Q_UNUSED(platformData);
        m_instance->activate();
    }

private:
    SingleInstance* m_instance;
};

// An empty lockFolder leaves m_lockFile empty, which makes lock succeed without a file; otherwise
// the path is folder/applicationId.lock.
SingleInstance::SingleInstance(QDBusConnection bus, QString applicationId, QString lockFolder,
                               QObject* parent)
    : QObject(parent), m_bus(std::move(bus)), m_applicationId(std::move(applicationId)),
      m_lockFile(lockFolder.isEmpty() ? QString()
                                      : lockFolder + u'/' + m_applicationId + QStringLiteral(".lock"))
{
    // Made before any registration, so registerObject with ExportAdaptors finds it.
    new ApplicationAdaptor(this);
}

SingleInstance::~SingleInstance()
{
    if (m_lockDescriptor >= 0)
        ::close(m_lockDescriptor);
}

QString SingleInstance::objectPath(const QString& applicationId)
{
    // Object path elements allow neither dots nor hyphens: "org.example.my-app" becomes
    // "/org/example/my_app"; the argument itself is copied, not changed.
    return u'/' + QString(applicationId).replace(u'.', u'/').replace(u'-', u'_');
}

QString SingleInstance::defaultLockFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

void SingleInstance::setActivationCallback(std::function<void()> callback)
{
    m_activationCallback = std::move(callback);
}

bool SingleInstance::claim()
{
    const Ownership name = ownName();
    // Only a name held by another process reaches its owner; noBus falls through to the lock
    // alone.
    if (name == Ownership::ownedByAnother) {
        askTheOwnerToShowItself();
        return false;
    }
    // Also with the name: an instance started without a session bus holds only the lock.
    if (!lock()) {
        // This process is about to end without being the instance, so the name and object are
        // handed back.
        if (name == Ownership::owned) {
            m_bus.interface()->unregisterService(m_applicationId);
            m_bus.unregisterObject(objectPath(m_applicationId));
        }
        log.notice("already running for this user (%{public}s is held): not started again", m_lockFile);
        return false;
    }
    return true;
}

SingleInstance::Ownership SingleInstance::ownName()
{
    // Without a connection or a bus daemon interface the name cannot be asked for.
    if (!m_bus.isConnected() || !m_bus.interface())
        return Ownership::noBus;
    // The object answers before the name is taken, so a start that finds the name can ask.
    const QString path = objectPath(m_applicationId);
    if (!m_bus.registerObject(path, this, QDBusConnection::ExportAdaptors))
        return Ownership::noBus;
    // DontQueueService makes a taken name fail at once instead of waiting; DontAllowReplacement
    // keeps a later start from taking it over.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        m_bus.interface()->registerService(m_applicationId, QDBusConnectionInterface::DontQueueService,
                                           QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered)
        return Ownership::owned;
    // Withdrawn on every failure, so only the owner answers at that path.
    m_bus.unregisterObject(path);
    // An invalid reply means the call itself failed, not that the name is taken.
    if (!reply.isValid()) {
        log.error("could not own %{public}s on the session bus: %s", m_applicationId,
                  reply.error().message());
        return Ownership::noBus;
    }
    return Ownership::ownedByAnother;
}

void SingleInstance::askTheOwnerToShowItself()
{
    QDBusMessage call = QDBusMessage::createMethodCall(m_applicationId, objectPath(m_applicationId),
                                                       applicationInterface, QStringLiteral("Activate"));
    call << QVariantMap();
    // Blocks the main thread for up to askTimeoutMs; an error or timeout is only logged and claim
    // still returns false.
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, askTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage)
        log.error("already running in this session, but it did not answer: %s", reply.errorMessage());
    else
        log.notice("already running in this session: asked it to open its panel");
}

bool SingleInstance::lock()
{
    if (m_lockFile.isEmpty())
        return true;
    // Whatever else is at the name is set aside: a lock that a link or a folder there kept from
    // being taken would let a second instance run.
    const SafeFile::OpenResult opened = SafeFile::openOwnedFile(m_lockFile);
    // A lock that cannot be opened does not stop the start; it is logged and treated as taken.
    if (opened.failure) {
        log.error("instance lock %{public}s not taken: %{public}s", m_lockFile, opened.failure->description);
        return true;
    }
    const int descriptor = opened.descriptor;
    // LOCK_NB fails at once with EWOULDBLOCK when another process holds the lock; the lock ends
    // when the descriptor closes or the process exits.
    if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
        m_lockDescriptor = descriptor;
        return true;
    }
    // Saved before close, which may change errno.
    const int error = errno;
    ::close(descriptor);
    // Only a lock held elsewhere means another instance; other failures are logged and the start
    // goes on.
    if (error == EWOULDBLOCK)
        return false;
    log.error("instance lock %{public}s not taken: %{public}s", m_lockFile, std::strerror(error));
    return true;
}

void SingleInstance::activate()
{
    log.notice("started again: the panel is asked for");
    // Without a callback the request is only logged.
    if (m_activationCallback)
        m_activationCallback();
}

} // namespace vellomar::platform

#include "SingleInstance.moc"
