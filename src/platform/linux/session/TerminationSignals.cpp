/*
 * Carries SIGINT, SIGTERM and SIGHUP from signal handlers to the Qt event loop through a socket
 * pair. catchEarly must run first: it creates the pair and installs the handler, which writes the
 * signal number as one byte. deliverTo then watches the read end and passes the first signal's
 * name to its callback.
 */
#include "platform/linux/session/TerminationSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vellomar::platform {

namespace {

// The read end is at index 0 and the write end at index 1; both stay -1 until catchEarly succeeds,
// and deliverTo checks for that.
int signalPair[2] = {-1, -1};

// Only the first signal is read; the write end never blocks, so a flood of signals cannot
// stall the handler once the pair is full.
void onTerminationSignal(int signal)
{
    // write may change errno, and the code this handler interrupted may be about to read errno.
    const int savedErrno = errno;
    const char byte = char(signal);
    [[maybe_unused]] auto written = ::write(signalPair[1], &byte, 1);
    errno = savedErrno;
}

QString nameOf(int signal)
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

} // namespace

bool TerminationSignals::catchEarly()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPair) != 0)
        return false;
    ::fcntl(signalPair[1], F_SETFL, ::fcntl(signalPair[1], F_GETFL) | O_NONBLOCK);
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // Slow system calls interrupted by these signals resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction inherited {};
        if (sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN)
            continue;
        sigaction(signal, &action, nullptr);
    }
    return true;
}

void TerminationSignals::deliverTo(QObject& context, std::function<void(const QString& signalName)> onSignal)
{
    if (signalPair[0] < 0)
        return;
    auto* notifier = new QSocketNotifier(signalPair[0], QSocketNotifier::Read, &context);
    QObject::connect(notifier, &QSocketNotifier::activated, &context, [notifier, onSignal] {
        char byte = 0;
        if (::read(signalPair[0], &byte, 1) != 1)
            return;
        // Disabled after the first byte, so later signals stay in the socket and the callback runs
        // only once.
        notifier->setEnabled(false);
        onSignal(nameOf(byte));
    });
}

} // namespace vellomar::platform
