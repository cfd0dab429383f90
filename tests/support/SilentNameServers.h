#pragma once

#include "support/IsolatedTestRun.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <atomic>
#include <memory>

namespace vellomar::test {

class ServingThread;

// Name servers that take every query and never answer, for name lookups that never end. Inside a
// network of the test's own (IsolatedTestRun with ownNetwork), UDP and TCP port 53 on 127.0.0.2,
// 127.0.0.3 and 127.0.0.4 read what comes and drop it; resolvConf() lies over /etc/resolv.conf.
// Names that need no server (numeric hosts, /etc/hosts' localhost) still resolve at once.
class SilentNameServers {
public:
    // A resolv.conf that sends every lookup to the three and has each wait minutes for them.
    static QByteArray resolvConf();
    // The one every lookup asks first: the resolver keeps its socket to it from the lookup's start
    // to its end, so the sockets to it count the lookups under way.
    static QHostAddress firstServer();
    // For a test that runs among them: in the test's own process, runs the test again in a child
    // with a network of its own and resolvConf() over /etc/resolv.conf, whose outcome is the
    // test's, and answers false; in that child, answers true. When namespaces cannot be had here,
    // answers false with the reason in `unavailable`, and the test is to be skipped. `more` is
    // what else the child's world has (files, mounts, values) and how long it may run.
    static bool runsHere(QString& unavailable, IsolatedTestRun::Setup more = {});
    // As runsHere, with lookups that end: the resolver asks only one of the servers and gives up
    // on it after about a second, and `hosts` lies over /etc/hosts for names that answer at once.
    static bool runsHereBriefly(QString& unavailable, const QByteArray& hosts);

    SilentNameServers();
    ~SilentNameServers();

    // Whether all three listen on both protocols.
    bool isRunning() const { return m_isRunning; }
    // The queries received so far, over UDP and TCP, by any of the three.
    int queriesReceived() const { return *m_queries; }

private:
    std::shared_ptr<std::atomic<int>> m_queries;
    std::unique_ptr<ServingThread> m_thread;
    bool m_isRunning = false;
};

} // namespace vellomar::test
