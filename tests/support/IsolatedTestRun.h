#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <map>
#include <vector>

namespace vellomar::test {

// The running test run again in a child process that sees the machine through namespaces of its
// own: a mount namespace where files and folders lie over system paths (a private resolv.conf, a
// copy of the trusted authorities) and, when asked, a network of its own with nothing but loopback.
// The child is root in a user namespace of its own, so it mounts, and binds port 53 in its own
// network, without being root on the machine. The machine itself is never changed.
//
// A test built this way has two halves: the one outside prepares what the child needs and calls
// runCurrentTest(); the one in the child (inChild()) does the rest. A child with a network of its
// own reaches no server outside it, nor an X server or bus that listens only on an abstract
// socket: it starts the servers it needs itself (TestXServer, TestDbusDaemon, loopback servers).
class IsolatedTestRun {
public:
    struct BindMount {
        QString source; // a file or a folder
        QString target; // the system path it lies over, a file or a folder as well
    };
    struct Setup {
        std::vector<BindMount> bindMounts{};
        // A file of its own with the given content lies over each path ("/etc/resolv.conf").
        std::map<QString, QByteArray> files{};
        // A network namespace whose loopback is up and that reaches nothing else.
        bool ownNetwork = false;
        // Handed to the child, which reads them with value().
        std::map<QString, QString> values{};
        // How long the child may run before it is killed and the run fails.
        std::chrono::milliseconds timeLimit = std::chrono::seconds(90);
    };

    // Whether this process is the child.
    static bool inChild();
    // A value that the half outside handed the child.
    static QString value(const QString& name);

    // Why this machine cannot give a child the namespaces (with a network of its own, when
    // `ownNetwork`), for the test to skip with; empty when it can.
    static QString unavailableReason(bool ownNetwork);

    // Runs the current test in the child set up as asked. Answers whether the child's test
    // passed; its output is printed here as it comes.
    static bool runCurrentTest(const Setup& setup);
    // For a test that runs in a child: in the test's own process, runs it again in the child set
    // up as asked, whose outcome is the test's, and answers false; in that child, answers true.
    // When the namespaces cannot be had here, answers false with the reason in `unavailable`, and
    // the test is to be skipped.
    static bool runsHere(QString& unavailable, const Setup& setup);
};

} // namespace vellomar::test
