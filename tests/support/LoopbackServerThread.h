#pragma once

#include "support/ServingThread.h"

#include <QTcpServer>

#include <functional>
#include <memory>

namespace vellomar::test {

// A thread of its own for a test server on 127.0.0.1, so that it keeps serving while the test
// blocks. The server is made on the thread and lives, with its connections, until the thread is
// destroyed.
class LoopbackServerThread final {
public:
    using ServerFactory = std::function<std::unique_ptr<QTcpServer>()>;

    explicit LoopbackServerThread(ServerFactory makeServer);

    // Starts the thread and the server listening; answers the port, 0 when none could be had.
    quint16 listen();

private:
    quint16 m_port = 0; // set on the thread before listen() returns
    ServingThread m_thread;
};

} // namespace vellomar::test
