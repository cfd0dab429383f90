#include "alarm/composition/AppDelegate.h"
#include "platform/linux/LinuxServices.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
}

// SIGINT and SIGTERM end the event loop, so the process quits cleanly. The handlers go in
// before anything else, so a signal during start-up waits in the pair until the loop runs.
bool catchTerminationSignals()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    return true;
}

void quitOnTerminationSignals(QCoreApplication& app)
{
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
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
    if (signalsCaught)
        quitOnTerminationSignals(app);

    auto services = vellomar::platform::makeLinuxServices();
    vellomar::AppDelegate delegate(services);
    QTimer::singleShot(0, &app, [&delegate] { delegate.applicationDidFinishLaunching(); });
    return app.exec();
}
