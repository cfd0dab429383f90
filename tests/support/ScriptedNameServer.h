#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <map>
#include <memory>
#include <optional>

#include <sys/socket.h>

namespace vellomar::test {

class ServingThread;

// A name server whose answers the test chooses, for a test in a network of its own
// (IsolatedTestRun with ownNetwork): UDP and TCP port 53 on 127.0.0.2 answer A and AAAA queries
// for the names in its table with their addresses in the order given, each answer after the delay
// given, counted from its query, or never. Names it does not know get NXDOMAIN at once.
class ScriptedNameServer {
public:
    struct Name {
        // Numeric: the IPv4 ones answer A queries, the IPv6 ones AAAA queries, each in this order.
        QStringList addresses;
        // How long each answer waits after its query; none: the name's queries are never answered.
        std::optional<std::chrono::milliseconds> delay = std::chrono::milliseconds(0);
    };
    using Table = std::map<QByteArray, Name>; // by name, in lower case and without a final dot

    // A resolv.conf that asks this server alone, once, and waits 30 s for its answer: an answer
    // the test delays is taken, not asked for again.
    static QByteArray resolvConf();
    // A gai.conf that keeps the test's loopback addresses in the server's order. Every loopback
    // server of the tests listens on 127.0.0.1, which the resolver's sorting would otherwise put
    // before any other loopback address, as the very address it sends from.
    static QByteArray gaiConf();
    // For a test that runs beside it: in the test's own process, runs the test again in a child
    // with a network of its own, resolvConf() and gaiConf() lying over the system's, for at most
    // `timeLimit`; the child's outcome is the test's, and this answers false. In that child,
    // answers true. When namespaces cannot be had here, answers false with the reason in
    // `unavailable`, and the test is to be skipped.
    static bool runsHere(QString& unavailable,
                         std::chrono::milliseconds timeLimit = std::chrono::seconds(90));

    struct Found {
        int error = 0;         // getaddrinfo()'s
        QStringList addresses; // numeric, in the order a client is handed them
    };
    // What this process's resolver finds for `host` (of `family`, AF_INET and so on): in a test
    // beside the server, what the server answered, as the system sorts it. Blocks until then.
    static Found lookUp(const QString& host, int family = AF_UNSPEC);

    explicit ScriptedNameServer(Table names);
    ~ScriptedNameServer();

    // Whether it listens on both protocols.
    bool isRunning() const { return m_isRunning; }
    // The queries for `name` (lower case) received so far, over either protocol, of any type.
    int queries(const QByteArray& name) const;

private:
    struct State;

    std::shared_ptr<State> m_state;
    std::unique_ptr<ServingThread> m_thread;
    bool m_isRunning = false;
};

} // namespace vellomar::test
