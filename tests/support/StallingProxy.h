#pragma once

#include "support/ConnectionCounter.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

namespace vellomar::test {

class LoopbackServerThread;

// An HTTP proxy on 127.0.0.1 for https: every CONNECT, whatever host it names, is tunnelled to
// 127.0.0.1 at the backend's port, so that a client reaches a loopback server under a name that
// resolves nowhere (dav.vellomar.test). Any other request is counted and answered 502. It can be
// told to stall CONNECTs. It runs on a thread of its own and answers by real time.
class StallingProxy {
public:
    using Connections = ConnectionCounter::Counts;

    explicit StallingProxy(quint16 backendPort);
    ~StallingProxy();

    bool isRunning() const { return m_port != 0; }
    quint16 port() const { return m_port; }
    // "http://127.0.0.1:<port>", as a client's proxy setting names it.
    QString url() const;

    // What each CONNECT named ("dav.vellomar.test:443"), in the order they came.
    QStringList connectTargets() const;
    // Requests other than CONNECT, each answered 502.
    int plainRequestCount() const;
    // The clients' connections to the proxy.
    Connections connections() const;

    // From now on a CONNECT is answered "HTTP/1.1 200 Connection established" and then one header
    // line every `interval`, never the empty line that would end the head.
    void stallConnects(std::chrono::milliseconds interval);
    // From now on a tunnelled CONNECT's answer carries these header lines ("Name: value\r\n"...).
    void answerConnectsWithHeaders(const QByteArray& lines);
    // From now on CONNECTs are tunnelled, and those trickling header lines are closed.
    void recover();

private:
    struct State;
    class Client;

    std::shared_ptr<State> m_state;
    std::unique_ptr<LoopbackServerThread> m_thread;
    quint16 m_port = 0;
};

} // namespace vellomar::test
