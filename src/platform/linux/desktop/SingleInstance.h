#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>

namespace vellomar::platform {

// Keeps the program to one instance per user session. The first start owns the application id
// on the session bus, where later starts ask it to show itself (org.freedesktop.Application's
// Activate, as desktop applications do), and holds a lock file in the user's runtime folder,
// which keeps it to one per user where there is no session bus. Main thread only.
class SingleInstance final : public QObject {
    Q_OBJECT
public:
    SingleInstance(QDBusConnection bus, QString applicationId, QString lockFolder, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is the one instance. False when another one runs: it has been
    // asked to show itself, when it can be reached, and this process should end.
    bool claim();

    // What a later start's request does in this instance.
    void setActivationCallback(std::function<void()> callback);

    // "/org/vellomar/Vellomar" for "org.vellomar.Vellomar".
    static QString objectPath(const QString& applicationId);
    // The user's runtime folder ($XDG_RUNTIME_DIR).
    static QString defaultLockFolder();

private:
    friend class ApplicationAdaptor;

    enum class Ownership { owned, ownedByAnother, noBus };
    Ownership ownName();
    void askTheOwnerToShowItself();
    // False when another process holds the lock.
    bool lock();
    void activate();

    QDBusConnection m_bus;
    QString m_applicationId;
    QString m_lockFile;
    int m_lockDescriptor = -1;
    std::function<void()> m_activationCallback;
};

} // namespace vellomar::platform
