#pragma once

#include <QProcess>
#include <QString>

#include <functional>
#include <memory>

namespace vellomar::test {

// A private Xvfb server for one test process, so grabs and windows never meet another test's.
class TestXServer {
public:
    explicit TestXServer(const QString& screens = QStringLiteral("1280x800x24"));
    ~TestXServer();

    bool isRunning() const { return !m_display.isEmpty(); }
    // ":N"
    const QString& display() const { return m_display; }
    // Points DISPLAY at this server for the rest of the process.
    void exportDisplay() const;

private:
    std::unique_ptr<QProcess> m_process;
    QString m_display;
};

// A private D-Bus daemon (session configuration), used as a test's session or system bus.
class TestDbusDaemon {
public:
    TestDbusDaemon();
    ~TestDbusDaemon();

    bool isRunning() const { return !m_address.isEmpty(); }
    const QString& address() const { return m_address; }

private:
    std::unique_ptr<QProcess> m_process;
    QString m_address;
};

// An X display name with no server behind it (servers started with -displayfd take the
// lowest free numbers).
inline constexpr char absentXDisplay[] = ":65500";

// Runs a program (xdotool, xset, setxkbmap) on an X display; answers its exit code, -1 when it
// did not finish in time.
int runOnDisplay(const QString& display, const QString& program, const QStringList& arguments);

// Stops a helper process: asks it to end, kills it when it does not within `graceMs`.
void stopChildProcess(QProcess* process, int graceMs = 3000);

// Starts a helper process (a fake service, a tool) that dies with the test. `inChild` runs in
// the child just before the program starts (limits that must not bind the test itself).
std::unique_ptr<QProcess>
startChildProcess(const QString& program, const QStringList& arguments,
                  const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
                  const std::function<void()>& inChild = {});

} // namespace vellomar::test
