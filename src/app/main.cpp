#include "alarm/composition/AppDelegate.h"
#include "platform/BuildConfig.h"
#include "platform/linux/LinuxServices.h"
#include "platform/linux/desktop/SingleInstance.h"

#include <QApplication>
#include <QDBusConnection>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onTerminationSignal(int signal)
{
    const char byte = char(signal);
    [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
}

// SIGINT, SIGTERM and SIGHUP end the event loop, so the process quits cleanly. The handlers go
// in before anything else, so a signal during start-up waits in the pair until the loop runs.
// A signal ignored at start stays ignored: whoever started the program asked for that (nohup,
// or a shell starting a background job).
bool catchTerminationSignals()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction inherited {};
        if (sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN)
            continue;
        sigaction(signal, &action, nullptr);
    }
    return true;
}

QString signalName(int signal)
{
    switch (signal) {
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    default:
        return QStringLiteral("signal %1").arg(signal);
    }
}

// An armed alarm records its incident before the process ends.
void quitOnTerminationSignals(QCoreApplication& app, vellomar::AppDelegate& delegate)
{
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [notifier, &delegate] {
        char byte = 0;
        if (::read(signalPipe[0], &byte, 1) != 1)
            return;
        notifier->setEnabled(false);
        delegate.applicationWillTerminate(signalName(byte));
        QCoreApplication::quit();
    });
}

} // namespace

int main(int argc, char** argv)
{
    const bool signalsCaught = catchTerminationSignals();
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
    if (signalsCaught)
        quitOnTerminationSignals(app, delegate);
    QTimer::singleShot(0, &app, [&delegate] { delegate.applicationDidFinishLaunching(); });
    return app.exec();
}
