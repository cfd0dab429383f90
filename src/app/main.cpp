#include "alarm/composition/AppDelegate.h"
#include "platform/BuildConfig.h"
#include "platform/linux/LinuxServices.h"
#include "platform/linux/desktop/SingleInstance.h"
#include "platform/linux/session/TerminationSignals.h"

#include <QApplication>
#include <QDBusConnection>
#include <QTimer>

int main(int argc, char** argv)
{
    using vellomar::platform::TerminationSignals;
    const bool signalsCaught = TerminationSignals::catchEarly();
    // Frames reach the X server through the socket, not shared memory: with shared memory each
    // frame waits for the server's completion event, which wakes the app three times a frame
    // instead of once. The windows here are small or seldom drawn, and map no slower this way.
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"))
        qputenv("QT_XCB_NO_MITSHM", "1");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vellomar"));
    QApplication::setQuitOnLastWindowClosed(false);

    // A later start shows the running one's panel and ends before it builds an alarm.
    vellomar::platform::SingleInstance instance(QDBusConnection::sessionBus(),
                                                QString::fromLatin1(vellomar::build::appId),
                                                vellomar::platform::SingleInstance::defaultLockFolder());
    if (!instance.claim())
        return 0;

    auto services = vellomar::platform::makeLinuxServices();
    vellomar::AppDelegate delegate(services);
    instance.setActivationCallback([&delegate] { delegate.applicationShouldHandleReopen(); });
    // An armed alarm records its incident before the process ends.
    if (signalsCaught)
        TerminationSignals::deliverTo(app, [&delegate](const QString& signalName) {
            delegate.applicationWillTerminate(signalName);
            QCoreApplication::quit();
        });
    QTimer::singleShot(0, &app, [&delegate] { delegate.applicationDidFinishLaunching(); });
    return app.exec();
}
