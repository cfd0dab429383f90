#include "support/LoopbackServerThread.h"

namespace vellomar::test {

LoopbackServerThread::LoopbackServerThread(ServerFactory makeServer)
    : m_thread([this, makeServer = std::move(makeServer)](QObject& owner) {
          // Parented to the thread's owner object, the server is destroyed with it, even after a
          // failed listen.
          QTcpServer* server = makeServer().release();
          server->setParent(&owner);
          if (!server->listen(QHostAddress::LocalHost))
              return false;
          m_port = server->serverPort();
          return true;
      })
{
}

quint16 LoopbackServerThread::listen()
{
    return m_thread.listen() ? m_port : 0;
}

} // namespace vellomar::test
