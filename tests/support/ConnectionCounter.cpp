#include "support/ConnectionCounter.h"

#include <algorithm>
#include <cerrno>

#include <sys/socket.h>

namespace vellomar::test {

namespace {

// Whether the client has closed or reset the connection, though the event that says so may not
// have been handled yet.
bool peerHasClosed(const QTcpSocket& socket)
{
    if (socket.state() != QAbstractSocket::ConnectedState)
        return false;
    char byte = 0;
    const ssize_t peeked = ::recv(int(socket.socketDescriptor()), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

} // namespace

void ConnectionCounter::count(QTcpSocket* socket)
{
    // A client that ends one connection and then opens another must not be counted with both open
    // because the server noticed the new one first.
    std::erase_if(m_accepted, [](const QPointer<QTcpSocket>& accepted) { return !accepted; });
    for (QTcpSocket* accepted : m_accepted) {
        if (peerHasClosed(*accepted))
            accepted->abort();
    }
    m_accepted.emplace_back(socket);
    {
        const std::lock_guard lock(m_mutex);
        ++m_counts.accepted;
        m_counts.mostOpen = std::max(m_counts.mostOpen, ++m_counts.open);
    }
    QObject::connect(socket, &QAbstractSocket::disconnected, socket, [this] {
        const std::lock_guard lock(m_mutex);
        --m_counts.open;
    });
}

ConnectionCounter::Counts ConnectionCounter::counts() const
{
    const std::lock_guard lock(m_mutex);
    return m_counts;
}

} // namespace vellomar::test
