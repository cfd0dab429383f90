#pragma once

#include <QObject>
#include <QString>

#include <functional>

namespace vellomar::platform {

// SIGINT, SIGTERM and SIGHUP, turned into a call on the event loop so that the program can
// record what it must before it quits. The handlers go in before anything else, so a signal
// during start-up waits until the loop runs. A signal ignored at start stays ignored: whoever
// started the program asked for that (nohup, or a shell starting a background job).
class TerminationSignals {
public:
    // Installs the handlers; false when they could not be, and the signals keep their defaults.
    static bool catchEarly();

    // Calls `onSignal` with the signal's name ("SIGTERM") on the event loop, for the first
    // signal only: the program is ending by then.
    static void deliverTo(QObject& context, std::function<void(const QString& signalName)> onSignal);
};

} // namespace vellomar::platform
