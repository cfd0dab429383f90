#include "support/LoopbackServerThread.h"

namespace vellomar::test {

LoopbackServerThread::LoopbackServerThread(ServerFactory makeServer) : m_makeServer(std::move(makeServer)) {}

LoopbackServerThread::~LoopbackServerThread()
{
    quit();
    wait();
}

quint16 LoopbackServerThread::listen()
{
    start();
    return m_port.get_future().get();
}

void LoopbackServerThread::run()
{
    const std::unique_ptr<QTcpServer> server = m_makeServer();
    m_port.set_value(server->listen(QHostAddress::LocalHost) ? server->serverPort() : 0);
    exec();
}

} // namespace vellomar::test
