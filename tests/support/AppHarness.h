#pragma once

#include "support/TestServers.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <memory>
#include <optional>

namespace vellomar::test {

// A pattern that finds `text` as it stands anywhere in a log line.
QRegularExpression logText(const QString& text);

// Runs the real vellomar binary under its own Xvfb, private system and session buses and
// temporary XDG folders, and reads its log lines (stderr, every argument revealed).
class AppHarness {
public:
    AppHarness();
    ~AppHarness();

    // Extra environment for the app, set before start().
    QProcessEnvironment& environment() { return m_environment; }
    const TestXServer& xServer() const { return m_xServer; }
    const TestDbusDaemon& systemBus() const { return m_systemBus; }
    const TestDbusDaemon& sessionBus() const { return m_sessionBus; }
    QString configHome() const { return m_home.filePath(QStringLiteral("config")); }
    QString dataHome() const { return m_home.filePath(QStringLiteral("data")); }
    QString cacheHome() const { return m_home.filePath(QStringLiteral("cache")); }
    // The incident summaries the app has written (each incident.json under its data folder).
    QStringList incidentSummaries() const;

    // Stores a text setting of the app; before start().
    void setSetting(const QString& key, const QString& value);
    // Stores an emergency code in the app's settings, as the panel would; before start().
    void setEmergencyCode(const QString& digits);
    // Feeds the app's camera from the PNG file `photo`, a still scene; before start().
    void setCameraPhoto(const QString& photo);
    // The most files the app may hold open (RLIMIT_NOFILE, soft and hard), set in the app's
    // process alone; before start().
    void setOpenFileLimit(int descriptors) { m_openFileLimit = descriptors; }
    // Puts the browser list holding `subscriptions` into the app's own cloud folder, where the
    // app finds it when no cloud server is set; before start().
    bool setBrowserList(const QJsonArray& subscriptions);

    // `launcher` (a program and its arguments, such as {"nohup"}) runs the app in its place, as
    // an owner's command line would.
    bool start(const QStringList& launcher = {});
    // Presses Control+Alt+Super+A until the app answers, then waits for the arming delay;
    // true once the input lock is engaged.
    bool armWithShortcut();
    // Presses Control+Alt+Super+A until the app answers; true once it starts arming.
    bool pressArmShortcut();
    // Turns the X screen saver on and off, which the armed app takes for the machine waking.
    bool wakeScreen();
    // Wakes the armed app and answers the id of the incident that starts; empty when none starts.
    QString startIncident();
    // Starts the app, arms it with the shortcut and wakes the screen: true once an incident has
    // started by the wake, the app having found `browsers` browsers for its alerts.
    bool startIncidentAlerting(int browsers);
    // Types keys with xdotool ("ctrl+alt+super+d", "2", "Return", ...).
    bool pressKeys(const QStringList& keys);
    bool isRunning() const;
    qint64 pid() const;
    // What the running app holds, read from /proc: its threads, its open descriptors, and its
    // sockets that wait on a name server (the resolver connects each to the server it asks), or
    // on `server` alone when one is given.
    int threadCount() const;
    int openDescriptors() const;
    int nameServerSockets(const QHostAddress& server = {}) const;

    // Waits up to `timeoutMs` for a log line matching `pattern`; the lines seen so far stay.
    bool waitForLine(const QRegularExpression& pattern, int timeoutMs);
    QStringList lines();
    QStringList errorLines();

    // Sends `signal` (SIGTERM unless said) once the app catches it, then waits; answers the exit
    // code (or -1 when it had to be killed or was ended by the signal).
    int stop(int signal = SIGTERM);

    struct Ending {
        int exitCode = -1; // as stop() answers it
        // From the signal to the end the harness saw (15 s and more when it had to kill the app);
        // zero when the app had ended before.
        std::chrono::milliseconds afterSignal{0};
    };
    // stop(), and how long the app took to end once it had the signal.
    Ending stopAndMeasure(int signal = SIGTERM);

    // Starts the app once more in the same session (same environment) and waits up to
    // `timeoutMs` for that second process to end.
    struct OtherStart {
        int exitCode = -1; // -1: still running at the deadline (then killed) or crashed
        QStringList lines;
    };
    OtherStart startAgain(int timeoutMs);

    // Runs a program with this harness's DISPLAY (xdotool, xset).
    int runWithDisplay(const QString& program, const QStringList& arguments);

private:
    void readAvailable();
    std::unique_ptr<QProcess> startApp(const QString& program, const QStringList& arguments) const;

    // Tall enough for the whole tray panel, so end-to-end tests click what a person would see.
    TestXServer m_xServer{QStringLiteral("1280x1600x24")};
    TestDbusDaemon m_systemBus;
    TestDbusDaemon m_sessionBus;
    QTemporaryDir m_home;
    QProcessEnvironment m_environment;
    std::unique_ptr<QProcess> m_process;
    QByteArray m_partial;
    QStringList m_lines;
    std::optional<int> m_openFileLimit;
};

// What the end-to-end tests hold the app to, whatever its lookups and servers do: the emergency
// code (`digits`, typed with Return) takes effect within 2 s, and SIGTERM ends the app within 3 s.
// Each takes a fraction of a second when nothing waits for the network, under a sanitizer build
// too, and minutes when something does. Both figures are printed and recorded; the app ends.
void expectCodeAndSignalTakeEffectAtOnce(AppHarness& app, const QString& digits);

} // namespace vellomar::test
