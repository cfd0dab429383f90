/*
 * listen() starts the thread, whose run() builds the servers, passes serve's result through the
 * promise, then runs the event loop until quit.
 */
#include "support/ServingThread.h"

namespace vellomar::test {

ServingThread::ServingThread(Serve serve) : m_serve(std::move(serve)) {}

ServingThread::~ServingThread()
{
    quit();
    wait();
}

bool ServingThread::listen()
{
    start();
    return m_listening.get_future().get();
}

void ServingThread::run()
{
    QObject owner;
    m_listening.set_value(m_serve(owner));
    exec();
}

} // namespace vellomar::test
